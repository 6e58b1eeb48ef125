// Writing a filling value into the cells of an object matrix that match
// their column's missing-value markers, or, inverted, that match none of
// them: the replacement of missing values and of values unseen in training.
//
// Contract:
//   - X is a two-dimensional numpy array of dtype object, any strides; it is
//     only read. Y is a C-ordered object array of the same shape that the
//     caller made (numpy.empty(..., object)); every cell of Y is overwritten.
//   - column_markers[j] holds the markers of column j. A cell matches as in
//     common/markers.hpp: a null marker matches every null cell (pandas'
//     scalar null test), every other marker the cells equal to it under the
//     interpreter's hash and equality, each in its own type.
//   - Cell (i, j) of Y becomes `filling` when cell (i, j) of X matches (with
//     `invert`: does not match), else the very object held by X.
//   - Runs natively, in one pass in row order, so that a row-major X is read
//     once from memory whatever its column count. The GIL is held
//     throughout: the cells are Python objects and the null test may call
//     into pandas.
//   - Errors (an unhashable cell, a failing __eq__ or null test) come out as
//     py::error_already_set; Y then holds a partial result the caller drops.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "common/markers.hpp"

namespace kestro {
namespace py = pybind11;

void replace_matching_cells(const py::array &X, py::array &Y,
                            const std::vector<const MarkerList *> &column_markers, bool invert,
                            const py::handle &filling);

}  // namespace kestro
