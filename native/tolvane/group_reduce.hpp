// Per-key statistics of a numeric column, the way pandas' groupby computes
// them, and their lookup by key.
//
// reduce_by_key groups the rows of `values` by the keys in `keys` (both
// one-dimensional, same length, any strides) in one pass over the memory with
// a hash table, keeping each group's statistic as it goes, then sorts the
// distinct keys. From 100,000 rows on, when a
// sample of the keys shows many distinct ones, the rows are dealt out to
// threads by the hash of their key: each thread groups and reduces its keys'
// rows in row order, so every statistic is the one a single pass gives, bit
// for bit, and the threads' ascending keys are merged. It matches
// DataFrame.groupby(key).<how>() cell for cell: missing keys (NaN) are left
// out, missing values are skipped, keys come out ascending; the mean is a
// compensated (Kahan) sum divided by the count, the standard deviation uses
// Welford's update with one delta degree of freedom (NaN for a single row),
// the median averages the two middle values of an even count, min and max
// keep an integer column's dtype; a key without any non-missing value gets NaN.
// When the rows already come in key order and no value is missing, pandas
// takes the mean, min and max with numpy's reduceat (pairwise summation);
// that case is left to pandas (std::nullopt).
// lookup_in_table maps every key of a column to the statistic of that key, or
// NaN for a key not in the table, as Series.reindex does.
//
// Runs natively: keys and values of dtype int64 or float64 in native byte
// order. Anything else (other dtypes, a -0.0 key whose sign pandas' tables
// disregard, a table holding a NaN key, lengths that differ) gives std::nullopt
// and the caller uses pandas. Pure loops run without the GIL from
// kReleaseGilFrom rows on. The inputs are only read.
//
// The pieces: group_keys.hpp (the columns, key bits, the key table, the one
// scan over the keyed rows), group_stats.hpp (each statistic, kept during
// the scan), group_threads.hpp (the grouping and reduction on several threads),
// group_lookup.cpp (lookup_in_table), group_reduce.cpp (reduce and count);
// the names shared with the callers are in group_types.hpp.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>

#include "tolvane/group_types.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// The distinct non-missing keys of `keys`, ascending (the keys' dtype), each
// with the statistic `how` of the rows of `values` holding it.
std::optional<KeyedValues> reduce_by_key(const py::handle &keys, const py::handle &values,
                                         Reduction how);

// Per distinct non-missing key of `keys`, ascending, the number of rows
// holding it (int64), as groupby(key)[key].count() gives it.
std::optional<KeyedValues> count_by_key(const py::handle &keys);

// For every cell of `keys`: a copy of the key and the value stored beside
// the equal key of `table_keys`. The values keep `table_values`' dtype when
// every key is found and are float64 with NaN for the missing ones otherwise.
std::optional<KeyedValues> lookup_in_table(const py::handle &table_keys, const py::handle &table_values,
                                           const py::handle &keys);

}  // namespace kestro::tolvane
