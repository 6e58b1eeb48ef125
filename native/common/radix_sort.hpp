// Sorting records by a 64-bit key, a byte at a time: the radix sort of the
// distinct-value kernels, which sort many records whose order a key tells
// (the first characters of texts, the order bits of numbers) without a
// branch on the data.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kestro {

// Sorts first[0, n) by the low `bytes` bytes of key_of(record) (a
// std::uint64_t), stably, a byte at a time from the lowest (skipping a byte
// every key shares), with scratch[0, n) as the other half of each pass.
template <typename Record, typename KeyOf>
void radix_sort_low_bytes(Record *first, Record *scratch, std::size_t n, unsigned bytes, KeyOf key_of) {
    if (n == 0) {
        return;
    }
    std::array<std::array<std::size_t, 256>, 8> counts{};
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t key = key_of(first[k]);
        for (unsigned b = 0; b < bytes; ++b) {
            ++counts[b][(key >> (8 * b)) & 0xFF];
        }
    }
    Record *from = first;
    Record *to = scratch;
    for (unsigned b = 0; b < bytes; ++b) {
        const unsigned shift = 8 * b;
        std::array<std::size_t, 256> &at = counts[b];
        if (at[(key_of(from[0]) >> shift) & 0xFF] == n) {
            continue;
        }
        std::size_t offset = 0;
        for (std::size_t &slot : at) {
            const std::size_t count = slot;
            slot = offset;
            offset += count;
        }
        for (std::size_t k = 0; k < n; ++k) {
            to[at[(key_of(from[k]) >> shift) & 0xFF]++] = from[k];
        }
        std::swap(from, to);
    }
    if (from != first) {
        std::copy(from, from + n, first);
    }
}

}  // namespace kestro
