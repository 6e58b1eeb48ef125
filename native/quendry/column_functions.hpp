// Module-level functions of quendry, each defined by one call at its place in
// the module body: column selection and permutation, the float conversions
// and the column form of string compression.
#pragma once

#include <pybind11/pybind11.h>

namespace kestro::quendry {
namespace py = pybind11;

// selection.cpp
void define_numpy_select_columns(py::module_ &m);
void define_numpy_permute_array(py::module_ &m);

// conversions.cpp
void define_numpy_floatstr2float(py::module_ &m);
void define_numpy_boolean2float(py::module_ &m);
void define_convert_float32(py::module_ &m);

// compress_column.cpp
void define_compress_str_column(py::module_ &m);

}  // namespace kestro::quendry
