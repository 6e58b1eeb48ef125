#include "common/text/md5.hpp"

#include <cstring>

namespace kestro {
namespace {

// floor(abs(sin(i + 1)) * 2^32) for i = 0..63.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Left-rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline std::uint32_t rotl(std::uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

inline std::uint32_t load_le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store_le32(std::uint32_t v, std::uint8_t *p) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// One step: mixes `f` (the round's boolean function of b, c, d) into a.
inline void step(std::uint32_t &a, std::uint32_t b, std::uint32_t f, std::uint32_t word,
                 std::uint32_t sine, int shift) {
    a = b + rotl(a + f + word + sine, shift);
}

}  // namespace

namespace md5_detail {

// Mixes one 64-byte block into the state. The four rounds differ in their
// boolean function and in the order they read the message words; each round
// is a fixed-length loop the compiler unrolls.
void compress(std::uint32_t state[4], const std::uint8_t *block) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load_le32(block + 4 * i);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t t;
    for (int i = 0; i < 16; ++i) {
        step(a, b, (b & c) | (~b & d), m[i], kSine[i], kShift[0][i % 4]);
        t = d, d = c, c = b, b = a, a = t;
    }
    for (int i = 16; i < 32; ++i) {
        step(a, b, (d & b) | (~d & c), m[(5 * i + 1) % 16], kSine[i], kShift[1][i % 4]);
        t = d, d = c, c = b, b = a, a = t;
    }
    for (int i = 32; i < 48; ++i) {
        step(a, b, b ^ c ^ d, m[(3 * i + 5) % 16], kSine[i], kShift[2][i % 4]);
        t = d, d = c, c = b, b = a, a = t;
    }
    for (int i = 48; i < 64; ++i) {
        step(a, b, c ^ (b | ~d), m[(7 * i) % 16], kSine[i], kShift[3][i % 4]);
        t = d, d = c, c = b, b = a, a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

std::size_t pad(std::string &message) {
    const std::size_t size = message.size();
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    // One resize lays the zeros; the 0x80 and the length go over them.
    const std::size_t padded = (size + 8) / 64 * 64 + 64;
    message.resize(padded);
    char *end = &message[0] + padded;
    end[static_cast<std::ptrdiff_t>(size) - static_cast<std::ptrdiff_t>(padded)] = '\x80';
    for (int i = 0; i < 8; ++i) {
        end[i - 8] = static_cast<char>(bits >> (8 * i));
    }
    return padded / 64;
}

}  // namespace md5_detail

using md5_detail::compress;

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::update(const void *data, std::size_t size) {
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    length_ += size;
    if (pending_size_) {
        const std::size_t take = size < 64 - pending_size_ ? size : 64 - pending_size_;
        std::memcpy(pending_ + pending_size_, bytes, take);
        pending_size_ += take;
        bytes += take;
        size -= take;
        if (pending_size_ < 64) {
            return;
        }
        compress(state_, pending_);
        pending_size_ = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64) {
        compress(state_, bytes);
    }
    if (size) {
        std::memcpy(pending_, bytes, size);
        pending_size_ = size;
    }
}

void Md5::finish(std::uint8_t out[16]) {
    // Padding: a 1 bit, zeros up to 56 bytes into a block, then the message
    // length in bits as a little-endian 64-bit number.
    const std::uint64_t bits = length_ * 8;
    std::uint8_t tail[72] = {0x80};
    const std::size_t pad = (pending_size_ < 56 ? 56 : 120) - pending_size_;
    for (int i = 0; i < 8; ++i) {
        tail[pad + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    update(tail, pad + 8);
    for (int i = 0; i < 4; ++i) {
        store_le32(state_[i], out + 4 * i);
    }
}

void md5_digest(const void *data, std::size_t size, std::uint8_t out[16]) {
    Md5 md5;
    md5.update(data, size);
    md5.finish(out);
}

}  // namespace kestro
