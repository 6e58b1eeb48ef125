// The aggregation of the group-by family and the lookup of a fitted Series.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "tolvane/group_reduce.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// frame.groupby(columns[0]).<how>()[columns[1]], where frame is
// pd.DataFrame(X): per distinct non-missing key of the first column,
// ascending, the aggregate of the second column, with pandas' defaults.
py::object aggregate_by_key(const py::object &frame, const py::object &columns, Reduction how);

// aggregate_by_key(pd.DataFrame(X), pd.DataFrame(X).columns, how) for an
// exact two-column numpy array of int64 or float64, computed natively with
// the same result and without building the frame (whose column labels are
// then 0 and 1); nothing when the native kernel leaves X to pandas.
std::optional<py::object> aggregate_matrix_by_key(const py::object &X, Reduction how);

// pd.DataFrame(X).iloc[:, 0] for an exact two-dimensional numpy array of
// int64 or float64 with at least one column, built without the frame: a new
// Series holding a copy of the first column, named 0, on a RangeIndex.
// Nothing for any other X.
std::optional<py::object> first_matrix_column(const py::object &X);

// frame.groupby([label])[label].count() with `label` = frame.columns[0], where
// frame is pd.DataFrame(X): per distinct non-missing key of the first column,
// ascending, the number of rows holding it. The first column of a
// two-dimensional int64 or float64 array is counted natively with the same
// result; everything else goes to pandas.
py::object count_by_first_key(const py::object &X, const py::object &frame);

// fitted.reindex(keys): the fitted value of every key in order, indexed by
// the keys, NaN for a key not among the fitted ones. Numeric Series with
// numpy dtypes are looked up natively with the same result.
py::object lookup_by_keys(const py::object &fitted, const py::object &keys);

// The transform of the group-by family, self.get_val(pd.DataFrame(X).iloc[:, 0])
// after the check of X's columns, for an exact two-dimensional numpy array X
// of int64 or float64 with at least one column, when get_val is the family's
// own (`get_val_qualname`) and the fitted `aggs` a numeric Series with a plain
// numeric index: the lookup of X's first column in place, without the frame
// or the key Series. Nothing when that does not apply (the caller takes the
// general road); the check's IndexError is raised as the general road raises it.
std::optional<py::object> try_transform_matrix(const py::object &self, const py::object &X,
                                               const char *get_val_qualname);

}  // namespace kestro::tolvane
