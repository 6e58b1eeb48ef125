#include "tolvane/group_threads.hpp"

#include <algorithm>
#include <numeric>

#include "common/array/arrays.hpp"
#include "common/parallel.hpp"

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

// The keyed rows of one part of the keys, and the part's distinct keys.
template <typename K>
struct KeyPart {
    PartRows rows;
    std::vector<K> distinct;  // in order of appearance within the part
};

constexpr std::uint8_t kNoPart = 0xff;

// Deals the keyed rows out to their parts, each part's rows in row order, on
// `parts` threads. False when a key is -0.0 (see group_rows).
template <typename K>
bool deal_rows(const NumericColumn &keys, std::size_t parts, std::vector<KeyPart<K>> &part) {
    const std::size_t rows = static_cast<std::size_t>(keys.size);
    std::vector<std::uint8_t> part_of_row(rows);
    // counts[b * parts + p]: rows of block b in part p, then where block b
    // writes its first row of part p.
    std::vector<std::size_t> counts(parts * parts, 0);
    std::vector<char> usable(parts, 1);
    run_in_blocks(parts, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const auto range = block_range(b, parts, rows);
            std::size_t *count = &counts[b * parts];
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
                const std::size_t p = part_of(key_bits(key), parts);
                part_of_row[i] = static_cast<std::uint8_t>(p);
                ++count[p];
            }
        }
    });
    if (std::find(usable.begin(), usable.end(), 0) != usable.end()) {
        return false;
    }
    for (std::size_t p = 0; p < parts; ++p) {
        std::size_t offset = 0;
        for (std::size_t b = 0; b < parts; ++b) {
            const std::size_t n = counts[b * parts + p];
            counts[b * parts + p] = offset;
            offset += n;
        }
        part[p].rows.row.resize(offset);
    }
    run_in_blocks(parts, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const auto range = block_range(b, parts, rows);
            std::size_t *offset = &counts[b * parts];
            for (std::size_t i = range.first; i < range.second; ++i) {
                const std::uint8_t p = part_of_row[i];
                if (p != kNoPart) {
                    part[p].rows.row[offset[p]++] = static_cast<ssize_t>(i);
                }
            }
        }
    });
    return true;
}

// Groups the rows dealt to one of `parts` parts: the position of each row's
// key among the part's distinct keys.
template <typename K>
void group_part(const NumericColumn &keys, std::size_t parts, KeyPart<K> &part) {
    KeyTable table(64, parts);
    const std::size_t rows = part.rows.row.size();
    part.rows.group.resize(rows);
    for (std::size_t j = 0; j < rows; ++j) {
        if (j + kAhead < rows) {
            table.prefetch(key_bits(keys.at<K>(part.rows.row[j + kAhead])));
        }
        const K key = keys.at<K>(part.rows.row[j]);
        const std::int64_t g = table.find_or_add(key_bits(key));
        if (static_cast<std::size_t>(g) == part.distinct.size()) {
            part.distinct.push_back(key);
        }
        part.rows.group[j] = g;
    }
}

template <typename T>
py::array_t<T> as_array(const std::vector<T> &values) {
    py::array_t<T> out(static_cast<ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

}  // namespace

std::size_t lookup_threads(ssize_t rows, std::size_t keys) {
    if (rows < kThreadFrom || keys < kManyKeys) {
        return 1;
    }
    return worker_count(static_cast<std::size_t>(rows), kRowsPerThread);
}

std::pair<std::size_t, std::size_t> block_range(std::size_t block, std::size_t blocks,
                                                std::size_t rows) {
    const std::size_t per = (rows + blocks - 1) / blocks;
    const std::size_t begin = std::min(rows, block * per);
    return {begin, std::min(rows, begin + per)};
}

template <typename K>
std::size_t grouping_threads(const NumericColumn &keys) {
    if (keys.size < kThreadFrom || !likely_many_keys<K>(keys)) {
        return 1;
    }
    // Parts are numbered in a byte.
    return std::min<std::size_t>(64, worker_count(static_cast<std::size_t>(keys.size), kRowsPerThread));
}

template <typename K, typename T>
std::optional<KeyedValues> reduce_in_threads(const NumericColumn &keys, std::size_t parts,
                                             const PartStatistic<T> &statistic) {
    WithoutGilFrom released(keys.size);
    std::vector<KeyPart<K>> part(parts);
    if (!deal_rows(keys, parts, part)) {
        return std::nullopt;
    }
    std::vector<std::vector<T>> stats(parts);
    std::vector<std::vector<std::size_t>> order(parts);
    run_in_blocks(parts, parts, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            group_part(keys, parts, part[p]);
            const std::vector<K> &distinct = part[p].distinct;
            stats[p] = statistic(part[p].rows, distinct.size());
            // Distinct keys have distinct values: the ascending order is
            // unique.
            order[p].resize(distinct.size());
            std::iota(order[p].begin(), order[p].end(), std::size_t{0});
            std::sort(order[p].begin(), order[p].end(),
                      [&](std::size_t a, std::size_t b) { return distinct[a] < distinct[b]; });
            part[p].rows = PartRows{};
        }
    });
    // Merge the parts' ascending runs.
    std::size_t total = 0;
    for (const auto &o : order) {
        total += o.size();
    }
    std::vector<K> sorted_keys(total);
    std::vector<T> sorted_stats(total);
    std::vector<std::size_t> next(parts, 0);
    for (std::size_t k = 0; k < total; ++k) {
        std::size_t best = parts;
        for (std::size_t p = 0; p < parts; ++p) {
            if (next[p] < order[p].size() &&
                (best == parts ||
                 part[p].distinct[order[p][next[p]]] < part[best].distinct[order[best][next[best]]])) {
                best = p;
            }
        }
        const std::size_t g = order[best][next[best]++];
        sorted_keys[k] = part[best].distinct[g];
        sorted_stats[k] = stats[best][g];
    }
    released.reacquire();
    return KeyedValues{as_array(sorted_keys), as_array(sorted_stats)};
}

template std::size_t grouping_threads<std::int64_t>(const NumericColumn &);
template std::size_t grouping_threads<double>(const NumericColumn &);
template std::optional<KeyedValues> reduce_in_threads<std::int64_t, double>(
    const NumericColumn &, std::size_t, const PartStatistic<double> &);
template std::optional<KeyedValues> reduce_in_threads<std::int64_t, std::int64_t>(
    const NumericColumn &, std::size_t, const PartStatistic<std::int64_t> &);
template std::optional<KeyedValues> reduce_in_threads<double, double>(
    const NumericColumn &, std::size_t, const PartStatistic<double> &);
template std::optional<KeyedValues> reduce_in_threads<double, std::int64_t>(
    const NumericColumn &, std::size_t, const PartStatistic<std::int64_t> &);

}  // namespace kestro::tolvane
