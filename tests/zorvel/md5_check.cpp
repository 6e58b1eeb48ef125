// Test driver for native/common/text/md5: prints, for every file named on the
// command line, the hex digest of its bytes computed in one call and then
// fed incrementally in chunks of 1, 7 and 64 bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "common/text/md5.hpp"

namespace {

void print_hex(const std::uint8_t digest[16]) {
    for (int i = 0; i < 16; ++i) {
        std::printf("%02x", digest[i]);
    }
}

}  // namespace

int main(int argc, char **argv) {
    for (int a = 1; a < argc; ++a) {
        std::ifstream file(argv[a], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        std::uint8_t digest[16];
        kestro::md5_digest(bytes.data(), bytes.size(), digest);
        print_hex(digest);
        for (std::size_t chunk : {1, 7, 64}) {
            kestro::Md5 md5;
            for (std::size_t at = 0; at < bytes.size(); at += chunk) {
                md5.update(bytes.data() + at, std::min(chunk, bytes.size() - at));
            }
            md5.finish(digest);
            std::printf(" ");
            print_hex(digest);
        }
        std::printf(" %lld\n", static_cast<long long>(kestro::md5_prefix_int64(digest)));
    }
    return 0;
}
