// The aggregation of the group-by family and the lookup of its result.
#pragma once

#include <pybind11/pybind11.h>

namespace kestro::tolvane {
namespace py = pybind11;

enum class Aggregation { Mean, Std, Median, Min, Max };

// frame.groupby(columns[0]).<how>()[columns[1]]: per distinct non-missing key
// of the first column, ascending, the aggregate of the second column, with
// pandas' defaults (missing values skipped, one delta degree of freedom).
py::object aggregate_by_key(const py::object &frame, const py::object &columns, Aggregation how);

// aggs.reindex(keys): the aggregate of every key in order, NaN for a key not
// among the fitted ones.
py::object lookup_aggregate(const py::object &aggs, const py::object &keys);

}  // namespace kestro::tolvane
