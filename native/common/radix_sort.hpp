// Sorting records by a 64-bit key, a digit at a time: the stable LSD radix
// sort of the kernels that sort many records whose order a key tells (the
// first characters of texts, the order bits of numbers, ranking keys)
// without a branch on the data.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestro {

// Sorts first[0, n) by the low `key_bits` bits of key_of(record) (a
// std::uint64_t), stably, `DigitBits` bits a pass from the lowest (skipping a
// pass whose digit every key shares), with scratch[0, n) as the other half of
// each pass. Eight-bit digits suit keys of a few bytes; wider digits take
// fewer passes over a full 64-bit key.
template <unsigned DigitBits = 8, typename Record, typename KeyOf>
void radix_sort(Record *first, Record *scratch, std::size_t n, unsigned key_bits, KeyOf key_of) {
    static_assert(DigitBits >= 1 && DigitBits <= 16, "a digit of 1 to 16 bits");
    constexpr std::size_t kDigits = std::size_t{1} << DigitBits;
    constexpr std::uint64_t kMask = kDigits - 1;
    if (n == 0) {
        return;
    }
    const unsigned passes = (std::min(key_bits, 64u) + DigitBits - 1) / DigitBits;
    std::vector<std::array<std::size_t, kDigits>> counts(passes);
    for (auto &digit_counts : counts) {
        digit_counts.fill(0);
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t key = key_of(first[k]);
        for (unsigned pass = 0; pass < passes; ++pass) {
            ++counts[pass][(key >> (DigitBits * pass)) & kMask];
        }
    }
    Record *from = first;
    Record *to = scratch;
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = DigitBits * pass;
        std::array<std::size_t, kDigits> &at = counts[pass];
        if (at[(key_of(from[0]) >> shift) & kMask] == n) {
            continue;
        }
        std::size_t offset = 0;
        for (std::size_t &slot : at) {
            const std::size_t count = slot;
            slot = offset;
            offset += count;
        }
        for (std::size_t k = 0; k < n; ++k) {
            to[at[(key_of(from[k]) >> shift) & kMask]++] = from[k];
        }
        std::swap(from, to);
    }
    if (from != first) {
        std::copy(from, from + n, first);
    }
}

}  // namespace kestro
