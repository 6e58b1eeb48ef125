// Keyed reductions on several threads.
//
// From kThreadFrom rows on, when a sample of the keys shows many distinct
// ones, the rows are dealt out to threads by the hash of their key
// (part_of): every distinct key falls in exactly one part, so the rows of a
// key are all in one part, in row order. Each thread groups its part's rows
// and computes the statistic of its keys, which is then the one a single
// pass gives, bit for bit; the parts' ascending keys are merged. Lookups of
// many rows in a large table run in blocks of rows on several threads.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tolvane/group_keys.hpp"
#include "tolvane/group_reduce.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// The threads a lookup of `rows` rows in a table of `keys` keys uses; 1 runs
// it on this thread.
std::size_t lookup_threads(py::ssize_t rows, std::size_t keys);

// The rows [first, last) of block `block` of `blocks` blocks covering [0, rows).
std::pair<std::size_t, std::size_t> block_range(std::size_t block, std::size_t blocks,
                                                std::size_t rows);

// The threads a grouping of `keys` (K: std::int64_t or double) uses; 1 runs
// it on this thread. Only the speed depends on the answer.
template <typename K>
std::size_t grouping_threads(const NumericColumn &keys);

// The statistic of each group of one part's rows, `groups` of them: run on
// the part's thread, touching no Python object.
template <typename T>
using PartStatistic = std::function<std::vector<T>(const PartRows &rows, std::size_t groups)>;

// The distinct non-missing keys of `keys`, ascending, each with the statistic
// `statistic` gives it, grouped on `parts` threads (grouping_threads) with
// the GIL released. Nothing when a key is -0.0 (see group_rows).
// K: std::int64_t or double; T: std::int64_t or double.
template <typename K, typename T>
std::optional<KeyedValues> reduce_in_threads(const NumericColumn &keys, std::size_t parts,
                                             const PartStatistic<T> &statistic);

}  // namespace kestro::tolvane
