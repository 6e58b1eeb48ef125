// Integer labels of values by dictionary lookup.
//
// A label map is a dict from values to integers. Building one walks a column
// once and gives every value not met before the next integer, in the order of
// first appearance. Looking labels up walks a column once and writes, per
// cell, the integer the map holds for it, or a default for a value the map
// lacks. Values are told apart exactly as dict keys are: by hash and
// equality, the very same object always matching; nothing is sorted, so
// columns mixing texts, numbers and missing values are handled.
//
// Runs natively: one-dimensional object arrays of any strides, with the GIL
// held (cells are Python objects and hashing or comparing them may run Python
// code). Any other iterable is walked through the iterator protocol by
// build_label_map; lookup_labels returns std::nullopt for anything it does not
// handle (other dtypes or dimensions, map values that are not ints within
// int64) and the caller falls back to its reference path. Errors of hashing
// or comparing a cell (an unhashable value) come out as py::error_already_set.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

namespace kestro {
namespace py = pybind11;

// Whether `column` is a one-dimensional object array whose cells are all
// exact `str` (numpy can then sort its values).
bool holds_only_text(const py::handle &column);

// {value: position of its first appearance among the distinct values}.
py::dict build_label_map(const py::handle &values);

// For a one-dimensional object array: a new int64 array of its length holding
// label_map[cell] where the cell is a key, `missing` where it is not.
std::optional<py::array_t<std::int64_t>> lookup_labels(const py::handle &column,
                                                       const py::dict &label_map,
                                                       std::int64_t missing);

}  // namespace kestro
