// The feature-constraint predicates of kestro_libs.utils.prandel: each takes
// one column and answers whether it has a property a transform requires of
// its input.
#pragma once

#include <pybind11/pybind11.h>

namespace kestro::prandel {
namespace py = pybind11;

// Minimum tests.
py::object is_positive(const py::object &dfc);
py::object is_non_negative(const py::object &dfc);
py::object is_not_all_non_negative(const py::object &dfc);

// Tests on the number of distinct values.
py::object is_categorical(const py::object &dfc);
py::object is_lt80pc_unique_int(const py::object &dfc);
py::object is_constant(const py::object &dfc);
py::object is_categorical_mult_cats(const py::object &dfc);
py::object is_not_categorical(const py::object &dfc);

// Tests on the dtype and the name of a column.
py::object is_string_in_datetime_format(const py::object &column);
py::object is_epoch(const py::object &column);
py::object is_distance(const py::object &column);

// Coordinate tests: dtype, name and the range of every value.
py::object is_longitude(const py::object &column, const py::object &name);
py::object is_latitude(const py::object &column, const py::object &name);

// str(column.dtype), a numpy dtype in the other byte order named as its
// twin in this machine's order.
py::str dtype_text(const py::object &column);

}  // namespace kestro::prandel
