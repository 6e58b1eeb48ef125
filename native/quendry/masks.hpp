// Shared pieces of the marker-matching functions of the module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/markers.hpp"

namespace kestro::quendry {
namespace py = pybind11;

// The list [0, 1, ..., count - 1], for taking the first rows of a column.
py::list first_rows(py::ssize_t count);

// pandas' scalar null test, as pandas is bound in the module right now.
py::object checknull();

// numpy_flatten_column reads X[0], the first row of an array. Of a pandas
// DataFrame that is the column labelled 0; a frame without one raises the
// TypeError of raise_numpy_array_expected naming `who` (not pandas' KeyError).
// A frame that has such a column passes, and so does anything else.
void reject_unreadable_frame(const py::object &X, const char *who);

// Bool mask of the cells of `column` (any array or sequence) that match the
// markers: null cells when `nulls` and the list has a null marker, equal cells
// when `values`. The mask has the column's shape.
py::array match_markers(const py::object &column, const MarkerList &markers, bool nulls,
                        bool values);

}  // namespace kestro::quendry
