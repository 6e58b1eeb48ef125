// Whether every cell of a numeric column is NaN or equals one of a few
// numeric markers: the scan behind is_all_missing when a NaN marker is given.
//
// Contract:
//   - The column is a one-dimensional numpy array of a real numeric kind in
//     native byte order: float16/32/64, signed or unsigned integers of 1 to
//     8 bytes, or bool; any stride. It is only read.
//   - A cell matches when it is NaN or when its value, read as a double,
//     equals one of `markers` (doubles). This is numpy's answer for
//     `np.isnan(cell) or np.isin(cell, markers)` whenever the markers are
//     numbers that a double holds exactly, since numpy compares a float
//     column with integer markers in float64 too; the caller only comes
//     here with such markers.
//   - Runs natively and stops at the first cell that matches nothing. The
//     GIL is released for long columns (no Python object is touched).
//   - numeric_cells() gives the column's cells when it qualifies; for any
//     other column (lists, long double, complex) the caller takes the
//     cell-by-cell route. A column in the other byte order the caller hands
//     over as one copy in native order.
//   - Object columns (all_object_cells_missing): float cells (float and its
//     subclasses such as numpy.float64) and int cells that a double holds
//     exactly are tested natively by the same rule; any other cell is handed
//     to `other_cell`, which answers for it through the interpreter and may
//     raise. Every cell is visited, so that an error on any cell surfaces
//     whatever the cells before it gave. The GIL is held.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <vector>

#include "common/array/column_view.hpp"

namespace kestro::exportable {
namespace py = pybind11;

// The cells of `column` when all_cells_missing reads it; std::nullopt when
// it does not qualify.
std::optional<TypedColumnView> numeric_cells(const py::handle &column);

// For cells given by numeric_cells.
bool all_cells_missing(const TypedColumnView &column, const std::vector<double> &markers);

// The value of an int or float when a double holds it exactly (floats
// always, ints up to 2**53 in size); std::nullopt for anything else.
std::optional<double> exact_double(PyObject *value);

bool all_object_cells_missing(const ObjectColumnView &column, const std::vector<double> &markers,
                              const std::function<bool(PyObject *)> &other_cell);

}  // namespace kestro::exportable
