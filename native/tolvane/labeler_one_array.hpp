// StringLabeler.transform's fast path: the result written straight into one
// array, for the common case of an object matrix whose kept columns are label
// columns and float64 casts, in place of the columns cast and looked up one
// by one and joined with numpy's concatenate.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <vector>

#include "tolvane/labeler_columns.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// The fitted column lists of a StringLabeler, as transform read them.
struct FittedColumns {
    py::object categorical;  // string_categorical_feats_
    py::object datetimes;    // string_datetime_feats_
    py::object strings;      // string_feats_
    py::object col_dtypes;   // col_dtypes_
};

// transform's result for an exact two-dimensional object array `X` of `n`
// columns whose kept columns are label columns (looked up as get_labels
// does) and float64 casts of exact floats or pd.NA (any col_dtypes entry that
// reads as float64, pandas' Float64 and double[pyarrow] included): one
// float64 array (int64 when every kept column holds labels), holding the
// values the joined pieces would hold, with `roles` set to each column's
// role. Nothing when the module's general paths are forced or anything falls
// outside that, before any method of the instance or code of a cell has run;
// the entries read on the way stay read in `casts` for the general path.
std::optional<py::object> try_one_array_transform(const py::object &self, const py::object &X,
                                                  py::ssize_t n, const FittedColumns &fitted,
                                                  DeclaredCasts &casts,
                                                  std::vector<ColumnRole> &roles);

}  // namespace kestro::tolvane
