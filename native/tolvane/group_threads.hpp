// Keyed reductions on several threads.
//
// From kThreadFrom rows on, when a sample of the keys shows many distinct
// ones, the rows are dealt out to parts by the hash of their key (part_of):
// one pass on several threads marks every row with its part, and every
// distinct key falls in exactly one part, so the rows of a key are all in one
// part, in row order. Each part's thread then scans its rows (scan_keyed_rows)
// and keeps its keys' statistic, which is then the one a single pass gives,
// bit for bit; the parts' ascending keys are merged. Lookups of many rows
// run in blocks of rows on several threads.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/parallel.hpp"
#include "tolvane/group_keys.hpp"
#include "tolvane/group_types.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// The threads a lookup of `rows` rows uses; 1 runs it on this thread. Rows
// are looked up on their own, so blocks of rows split at any size of table;
// the new arrays the lookup writes are then also first touched on several
// threads.
std::size_t lookup_threads(py::ssize_t rows);

// The threads a grouping of `keys` (K: std::int64_t or double) uses; 1 runs
// it on this thread. Only the speed depends on the answer.
template <typename K>
std::size_t grouping_threads(const NumericColumn &keys);

// The part of every row of `keys` among `parts` parts (part_of of its key
// bits; kNoPart for a missing key), marked on `parts` threads. Nothing when a
// key is -0.0 (see scan_keyed_rows). Runs no Python code.
inline constexpr std::uint8_t kNoPart = 0xff;
template <typename K>
std::optional<std::vector<std::uint8_t>> deal_rows(const NumericColumn &keys, std::size_t parts);

// The distinct keys of all parts, ascending, each with its statistic: the
// parts' keys (`distinct[p]`, distinct across parts) and statistics
// (`stats[p][g]` for key `distinct[p][g]`) merged. Runs no Python code.
template <typename K, typename T>
std::pair<std::vector<K>, std::vector<T>> merge_parts(const std::vector<std::vector<K>> &distinct,
                                                      const std::vector<std::vector<T>> &stats);

// A new one-dimensional array holding `values`.
template <typename T>
py::array_t<T> as_array(const std::vector<T> &values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// The distinct non-missing keys of `keys`, ascending, each with its
// statistic, grouped on `parts` threads (grouping_threads) with the GIL
// released: make(rows) makes the statistic of one part (see group_stats.hpp),
// about `rows` rows of it, on the part's thread, touching no Python object. Nothing when a key is -0.0.
// K: std::int64_t or double.
template <typename K, typename MakeStatistic>
std::optional<KeyedValues> reduce_in_threads(const NumericColumn &keys, std::size_t parts,
                                             MakeStatistic &&make) {
    using Statistic = decltype(make(std::size_t{0}));
    using T = typename Statistic::Value;
    WithoutGilFrom released(keys.size);
    const auto dealt = deal_rows<K>(keys, parts);
    if (!dealt) {
        return std::nullopt;
    }
    std::vector<std::vector<K>> distinct(parts);
    std::vector<std::vector<T>> stats(parts);
    run_in_blocks(parts, parts, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            KeyTable table(64, parts);
            Statistic statistic = make(static_cast<std::size_t>(keys.size) / parts);
            scan_keyed_rows(
                keys, RowFilter::of_part(*dealt, p), table, distinct[p],
                [&] { statistic.add_group(); },
                [&](std::size_t g, py::ssize_t row) { statistic.add(g, row); });
            stats[p] = statistic.finish();
        }
    });
    auto merged = merge_parts(distinct, stats);
    released.reacquire();
    return KeyedValues{as_array(merged.first), as_array(merged.second)};
}

}  // namespace kestro::tolvane
