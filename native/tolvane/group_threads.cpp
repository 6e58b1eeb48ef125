#include "tolvane/group_threads.hpp"

#include <algorithm>

namespace kestro::tolvane {
namespace {

using py::ssize_t;

// From this many rows on, grouping and reducing run on several threads.
constexpr ssize_t kThreadFrom = 100000;
// Rows per thread at least.
constexpr std::size_t kRowsPerThread = 1 << 15;

// Distinct keys from which a hash table of them outgrows the fast caches:
// one thread then waits on memory for most rows, and splitting the keys over
// threads pays for the extra passes that takes.
constexpr std::size_t kManyKeys = 4096;

// Whether `keys` likely holds many distinct keys, by the distinct keys
// among a few thousand rows spread over the column. Only the speed depends
// on the answer: both ways of grouping give the same result.
template <typename K>
bool likely_many_keys(const NumericColumn &keys) {
    constexpr ssize_t kSample = 16384;
    const ssize_t step = std::max<ssize_t>(1, keys.size / kSample);
    KeyTable seen(kSample);
    std::size_t distinct = 0;
    for (ssize_t i = 0; i < keys.size; i += step) {
        const K key = keys.at<K>(i);
        if (!is_missing(key) && static_cast<std::size_t>(seen.find_or_add(key_bits(key))) == distinct) {
            if (++distinct >= kManyKeys) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::size_t lookup_threads(ssize_t rows) {
    if (rows < kThreadFrom) {
        return 1;
    }
    return worker_count(static_cast<std::size_t>(rows), kRowsPerThread);
}

template <typename K>
std::size_t grouping_threads(const NumericColumn &keys) {
    if (keys.size < kThreadFrom || !likely_many_keys<K>(keys)) {
        return 1;
    }
    // Parts are numbered in a byte.
    return std::min<std::size_t>(64, worker_count(static_cast<std::size_t>(keys.size), kRowsPerThread));
}

template <typename K>
std::optional<std::vector<std::uint8_t>> deal_rows(const NumericColumn &keys, std::size_t parts) {
    const std::size_t rows = static_cast<std::size_t>(keys.size);
    std::vector<std::uint8_t> part_of_row(rows);
    std::vector<char> usable(parts, 1);
    run_in_blocks(parts, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const auto range = block_range(b, parts, rows);
            for (std::size_t i = range.first; i < range.second; ++i) {
                const K key = keys.at<K>(static_cast<ssize_t>(i));
                if (is_missing(key)) {
                    part_of_row[i] = kNoPart;
                    continue;
                }
                if (is_negative_zero(key)) {
                    usable[b] = 0;
                    break;
                }
                part_of_row[i] = static_cast<std::uint8_t>(part_of(key_bits(key), parts));
            }
        }
    });
    if (std::find(usable.begin(), usable.end(), 0) != usable.end()) {
        return std::nullopt;
    }
    return part_of_row;
}

template <typename K, typename T>
std::pair<std::vector<K>, std::vector<T>> merge_parts(const std::vector<std::vector<K>> &distinct,
                                                      const std::vector<std::vector<T>> &stats) {
    // Each part's keys sorted, then runs merged two by two.
    using Entry = std::pair<K, T>;
    std::vector<std::vector<Entry>> runs(distinct.size());
    for (std::size_t p = 0; p < distinct.size(); ++p) {
        const std::vector<std::size_t> order = ascending_order(distinct[p]);
        runs[p].reserve(order.size());
        for (const std::size_t g : order) {
            runs[p].emplace_back(distinct[p][g], stats[p][g]);
        }
    }
    const auto by_key = [](const Entry &a, const Entry &b) { return a.first < b.first; };
    while (runs.size() > 1) {
        std::vector<std::vector<Entry>> next((runs.size() + 1) / 2);
        for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
            next[r / 2].resize(runs[r].size() + runs[r + 1].size());
            std::merge(runs[r].begin(), runs[r].end(), runs[r + 1].begin(), runs[r + 1].end(),
                       next[r / 2].begin(), by_key);
        }
        if (runs.size() % 2) {
            next.back() = std::move(runs.back());
        }
        runs = std::move(next);
    }
    std::pair<std::vector<K>, std::vector<T>> merged;
    if (!runs.empty()) {
        merged.first.reserve(runs[0].size());
        merged.second.reserve(runs[0].size());
        for (const Entry &entry : runs[0]) {
            merged.first.push_back(entry.first);
            merged.second.push_back(entry.second);
        }
    }
    return merged;
}

template std::size_t grouping_threads<std::int64_t>(const NumericColumn &);
template std::size_t grouping_threads<double>(const NumericColumn &);
template std::optional<std::vector<std::uint8_t>> deal_rows<std::int64_t>(const NumericColumn &,
                                                                          std::size_t);
template std::optional<std::vector<std::uint8_t>> deal_rows<double>(const NumericColumn &,
                                                                    std::size_t);
template std::pair<std::vector<std::int64_t>, std::vector<double>> merge_parts(
    const std::vector<std::vector<std::int64_t>> &, const std::vector<std::vector<double>> &);
template std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> merge_parts(
    const std::vector<std::vector<std::int64_t>> &, const std::vector<std::vector<std::int64_t>> &);
template std::pair<std::vector<double>, std::vector<double>> merge_parts(
    const std::vector<std::vector<double>> &, const std::vector<std::vector<double>> &);
template std::pair<std::vector<double>, std::vector<std::int64_t>> merge_parts(
    const std::vector<std::vector<double>> &, const std::vector<std::vector<std::int64_t>> &);

}  // namespace kestro::tolvane
