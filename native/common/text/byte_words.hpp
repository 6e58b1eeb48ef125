// Words of bytes: little-endian loads and stores, the comparison of two
// short runs of bytes in word loads, a short text held in one word, and a
// quick hash of a text's bytes, for the tables that find texts again by
// content (the repeat cache of compress_str_column, the distinct count of
// Arrow texts, tolvane's text keys).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestro {

// The 8 bytes at p as a little-endian number.
inline std::uint64_t load_le64(const char *p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// Writes `word` to the 8 bytes at p, little-endian.
inline void store_le64(char *p, std::uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    std::memcpy(p, &word, sizeof word);
}

// Whether the n bytes at a and at b are equal; short texts are compared in a
// few word loads rather than through a call to memcmp.
inline bool same_bytes(const char *a, const char *b, std::size_t n) {
    if (n >= 8) {
        std::uint64_t x, y;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) {
                return false;
            }
        }
        std::memcpy(&x, a + n - 8, 8);  // the last 8 bytes, overlapping
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        std::uint32_t x, y, u, v;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        std::memcpy(&u, a + n - 4, 4);
        std::memcpy(&v, b + n - 4, 4);
        return x == y && u == v;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// The n <= 8 bytes at p as one word, read without going past them (the
// first and last 4 bytes, which overlap below 8): with the length beside it,
// the word determines the text.
inline std::uint64_t short_text_word(const char *p, std::size_t n) {
    if (n >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        return std::uint64_t{first} | std::uint64_t{last} << 32;
    }
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < n; ++k) {
        word |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
    }
    return word;
}

// A quick hash of a text's code units (not Python's hash: that one is slower
// and would be written into the caller's text objects). Built from the steps
// below, so that a text can be hashed while it is written (text_hash of the
// bytes written is then text_hash_start(size), text_hash_word for each full
// word of 8 bytes and text_hash_end for the rest, all read little-endian).
constexpr std::uint64_t text_hash_start(std::size_t size) { return 0x9E3779B97F4A7C15ULL ^ size; }
constexpr std::uint64_t text_hash_word(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0xff51afd7ed558ccdULL;
    return h ^ (h >> 32);
}
constexpr std::uint64_t text_hash_end(std::uint64_t h, std::uint64_t tail) {
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 29);
}

inline std::uint64_t text_hash(const char *bytes, std::size_t size) {
    std::uint64_t h = text_hash_start(size);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        h = text_hash_word(h, load_le64(bytes + i));
    }
    std::uint64_t tail = 0;
    for (unsigned shift = 0; i < size; ++i, shift += 8) {
        tail |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << shift;
    }
    return text_hash_end(h, tail);
}

}  // namespace kestro
