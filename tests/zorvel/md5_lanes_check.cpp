// Test driver for the multi-lane MD5 of native/common/text/md5: reads messages
// from a file (each one a decimal length, a newline, then its bytes), digests
// them with the kernel named on the command line in consecutive batches of
// the given size (one md5_many call per batch) and prints one hex digest per
// message. Exits with status 3 when this CPU does not run the kernel.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/text/md5.hpp"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: md5_lanes_check scalar|sse2|avx2 BATCH FILE\n");
        return 2;
    }
    const std::string name = argv[1];
    const kestro::Md5Kernel kernel = name == "avx2"   ? kestro::Md5Kernel::Avx2
                                     : name == "sse2" ? kestro::Md5Kernel::Sse2
                                                      : kestro::Md5Kernel::Scalar;
    if (!kestro::md5_kernel_available(kernel)) {
        return 3;
    }
    const std::size_t batch = std::strtoul(argv[2], nullptr, 10);
    std::ifstream file(argv[3], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::vector<std::string> messages;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t newline = bytes.find('\n', at);
        const std::size_t size = std::strtoul(bytes.c_str() + at, nullptr, 10);
        messages.push_back(bytes.substr(newline + 1, size));
        at = newline + 1 + size;
    }
    std::vector<std::string> hex(messages.size());
    for (std::size_t start = 0; start < messages.size(); start += batch) {
        const std::size_t count = std::min(batch, messages.size() - start);
        kestro::md5_many(
            count,
            [&](std::size_t i, kestro::Md5Text &text) {
                // Laid out in three pieces, as callers lay texts out: the
                // slot fills and may overflow partway.
                const std::string &message = messages[start + i];
                const std::size_t half = message.size() / 2;
                text.append(message.data(), half);
                if (half < message.size()) {
                    text.push_back(message[half]);
                    text.append(message.data() + half + 1, message.size() - half - 1);
                }
            },
            [&](std::size_t i, const std::uint8_t digest[16]) {
                char text[33];
                for (int k = 0; k < 16; ++k) {
                    std::snprintf(text + 2 * k, 3, "%02x", digest[k]);
                }
                hex[start + i] = text;
            },
            kernel);
    }
    for (const std::string &line : hex) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
