// Module kestro_libs.utils.quendry: array utilities over raw columns of mixed
// values (flattening, marker matching, number tests, distinct values, column
// kinds, categories, string compression) and the FCplus characterisation.
//
// Every entry of the module body has a define_<entry>(m) function that
// creates it and binds it in the module at once, so the module body reads as
// the list of its names in definition order.
#pragma once

#include <pybind11/pybind11.h>

#include "common/py/module.hpp"

namespace kestro::quendry {
namespace py = pybind11;

// The annotation objects recorded on the array functions, evaluated once
// when each function is defined, as a function header's annotations are.
inline py::object ndarray_annotation() { return import_from("numpy", "ndarray"); }
inline py::object bool_annotation() { return builtin("bool"); }

// Module-level helpers (frame.cpp).
void define_setValueOrDefault(py::module_ &m);
void define_KVX_raise_exception(py::module_ &m);

// Column selection and permutation (selection.cpp).
void define_numpy_select_columns(py::module_ &m);
void define_numpy_permute_array(py::module_ &m);

// Float conversions (conversions.cpp).
void define_numpy_floatstr2float(py::module_ &m);
void define_numpy_boolean2float(py::module_ &m);
void define_convert_float32(py::module_ &m);

// Flattening, masks and replacement (masks.cpp).
void define_numpy_flatten_column(py::module_ &m);
void define_numpy_replace_values(py::module_ &m);
void define_numpy_remove_second_dim(py::module_ &m);
void define_numpy_isin(py::module_ &m);
void define_indicator_mask(py::module_ &m);
void define_numpy_putmask(py::module_ &m);

// Missing-value indicator (missing.cpp).
void define_numpy_compute_missing_indicator(py::module_ &m);

// Number tests (number_tests.cpp).
void define_isint(py::module_ &m);
void define_isfloat(py::module_ &m);
void define_numpy_isintstr(py::module_ &m);

// Distinct values and text conversion (unique_values.cpp).
void define_get_unique_values(py::module_ &m);
void define_numpy_column_float2str(py::module_ &m);

// String compression: of one text (compress.cpp) and of a column
// (compress_column.cpp).
void define_compress_string(py::module_ &m);
void define_compress_str_column(py::module_ &m);

// Column kind inference (whatis.cpp) and category lists (categories.cpp).
void define_numpy_whatis(py::module_ &m);
void define_numpy_get_categories(py::module_ &m);

// Datetime and order tests (datetime_tests.cpp).
void define_numpy_is_column_monotonic_increasing(py::module_ &m);
void define_numpy_is_column_monotonic_decreasing(py::module_ &m);
void define_numpy_is_column_datetime(py::module_ &m);

// Class FCplus (fcplus.cpp) and class DatasetS (dataset.cpp).
void define_FCplus(py::module_ &m);
void define_DatasetS(py::module_ &m);

}  // namespace kestro::quendry
