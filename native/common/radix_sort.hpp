// Sorting records by a 64-bit key, a digit at a time: the stable LSD radix
// sort of the kernels that sort many records whose order a key tells (the
// first characters of texts, the order bits of numbers, ranking keys)
// without a branch on the data.
//
// `DigitBits` bits a pass from the lowest of the key's low `KeyBits` bits;
// a pass whose digit every key shares is skipped. Eight-bit digits suit keys
// of a few bytes; wider digits take fewer passes over a full 64-bit key.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestro {

namespace radix_detail {

template <unsigned DigitBits, unsigned KeyBits>
struct Digits {
    static_assert(DigitBits >= 1 && DigitBits <= 16, "a digit of 1 to 16 bits");
    static_assert(KeyBits >= 1 && KeyBits <= 64, "a key of 1 to 64 bits");
    static constexpr std::size_t kValues = std::size_t{1} << DigitBits;
    static constexpr std::uint64_t kMask = kValues - 1;
    static constexpr unsigned kPasses = (KeyBits + DigitBits - 1) / DigitBits;
    using Counts = std::vector<std::array<std::size_t, kValues>>;

    // How many of the n records hold each digit value, per pass.
    template <typename Record, typename KeyOf>
    static Counts count(const Record *records, std::size_t n, KeyOf key_of) {
        Counts counts(kPasses);
        for (auto &digit_counts : counts) {
            digit_counts.fill(0);
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t key = key_of(records[k]);
            for (unsigned pass = 0; pass < kPasses; ++pass) {
                ++counts[pass][(key >> (DigitBits * pass)) & kMask];
            }
        }
        return counts;
    }

    // The passes, from `from` to `to` and back; returns where the sorted
    // records are (`from` or `to`).
    template <typename Record, typename KeyOf>
    static Record *sort(Record *from, Record *to, std::size_t n, Counts &counts, KeyOf key_of) {
        for (unsigned pass = 0; pass < kPasses; ++pass) {
            const unsigned shift = DigitBits * pass;
            std::array<std::size_t, kValues> &at = counts[pass];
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
        return from;
    }
};

}  // namespace radix_detail

// Sorts first[0, n) by key_of(record) (a std::uint64_t), stably, with
// scratch[0, n) as the other half of each pass.
template <unsigned DigitBits, unsigned KeyBits, typename Record, typename KeyOf>
void radix_sort(Record *first, Record *scratch, std::size_t n, KeyOf key_of) {
    using Digits = radix_detail::Digits<DigitBits, KeyBits>;
    if (n == 0) {
        return;
    }
    auto counts = Digits::count(first, n, key_of);
    const Record *sorted = Digits::sort(first, scratch, n, counts, key_of);
    if (sorted != first) {
        std::copy(sorted, sorted + n, first);
    }
}

// The same over a whole vector, its scratch made after the counting pass
// (which reads the records while they are fresh) and taken in place of the
// records when the sorted order ends there.
template <unsigned DigitBits, unsigned KeyBits, typename Record, typename KeyOf>
void radix_sort(std::vector<Record> &records, KeyOf key_of) {
    using Digits = radix_detail::Digits<DigitBits, KeyBits>;
    const std::size_t n = records.size();
    if (n == 0) {
        return;
    }
    auto counts = Digits::count(records.data(), n, key_of);
    std::vector<Record> scratch(n);
    if (Digits::sort(records.data(), scratch.data(), n, counts, key_of) != records.data()) {
        records.swap(scratch);
    }
}

}  // namespace kestro
