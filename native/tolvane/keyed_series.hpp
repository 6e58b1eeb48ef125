// The pandas side of the keyed kernels on numbers (group_reduce.hpp): the
// Series that Frequency and the group-by family keep and give, built from
// the kernels' arrays or read into them, and the gates that take a numeric
// numpy matrix past the frame pandas would build from it.
//
// Each gate returns nothing when it declines (the general road, which the
// caller takes next, raises its own errors) and first asks the module's
// switch that forces the general roads.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "tolvane/group_types.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// pd.Series(keyed.values, index=pd.Index(keyed.keys, name=key_label),
// name=value_label), holding the two arrays without a copy.
py::object keyed_series(const KeyedValues &keyed, const py::object &key_label,
                        const py::object &value_label);

// The name of the pandas method that computes `how` on a grouping.
const char *reduction_method(Reduction how);

// frame.groupby(columns[0]).<how>()[columns[1]]: per distinct non-missing key
// of the first column, ascending, the aggregate of the second column, with
// pandas' defaults.
py::object aggregate_by_key(const py::object &frame, const py::object &columns, Reduction how);

// aggregate_by_key(pd.DataFrame(X), pd.DataFrame(X).columns, how) for an
// exact two-column numpy array of int64 or float64, computed natively with
// the same result and without building the frame (whose column labels are
// then 0 and 1).
std::optional<py::object> try_reduce_matrix(const py::object &X, Reduction how);

// frame.groupby([0])[0].count() with frame = pd.DataFrame(X), for an exact
// two-dimensional numpy array X whose first column is int64 or float64: per
// distinct non-missing key, ascending, the number of rows holding it.
std::optional<py::object> try_count_matrix_keys(const py::object &X);

// frame.groupby([label])[label].count() with `label` = frame.columns[0]: the
// general road of Frequency's fit.
py::object count_first_column(const py::object &frame);

// pd.DataFrame(X).iloc[:, 0] for an exact two-dimensional numpy array of
// int64 or float64 with at least one column, built without the frame: a new
// Series holding a copy of the first column, named 0, on a RangeIndex.
std::optional<py::object> try_first_matrix_column(const py::object &X);

// The transform of the group-by family, self.get_val(pd.DataFrame(X).iloc[:, 0])
// after the check of X's columns, for an exact two-dimensional numpy array X
// of int64 or float64 with at least one column, when get_val is the family's
// own (`get_val_qualname`) and the fitted `aggs` a numeric Series with a plain
// numeric index: the lookup of X's first column in place, without the frame
// or the key Series. The check's IndexError is raised as the general road
// raises it.
std::optional<py::object> try_transform_matrix(const py::object &self, const py::object &X,
                                               const char *get_val_qualname);

// fitted.reindex(keys): the fitted value of every key in order, indexed by
// the keys, NaN for a key not among the fitted ones. Numeric Series with
// numpy dtypes are looked up natively with the same result.
py::object reindex_on_keys(const py::object &fitted, const py::object &keys);

}  // namespace kestro::tolvane
