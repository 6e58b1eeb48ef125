// What the gates of keyed_texts (the count and aggregation in
// keyed_texts.cpp, the lookup in keyed_text_lookup.cpp) share to read X: the
// key column, the dtype pandas would give it, pd.NA's type, and the UTF-8
// bytes of a text.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/module.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// The dtype pandas gives a column of texts right now, when it is "str" held
// by pyarrow with NaN for a missing value; nothing otherwise (pandas without
// pyarrow, or with the inference of that dtype turned off).
inline std::optional<py::object> arrow_text_dtype() {
    py::object pd = ns("pd");
    py::object dtype = pd.attr("api").attr("types").attr("pandas_dtype")("str");
    if (!is_exact_pandas(dtype, "StringDtype") ||
        !py::str(dtype.attr("storage")).equal(py::str("pyarrow"))) {
        return std::nullopt;
    }
    py::object na_value = dtype.attr("na_value");
    if (!PyFloat_CheckExact(na_value.ptr()) || !std::isnan(PyFloat_AS_DOUBLE(na_value.ptr()))) {
        return std::nullopt;
    }
    return dtype;
}

// What the gates read the key cells with: the "str" dtype pandas would give
// them and pd.NA's type (held while the cells are read).
struct KeyReading {
    py::object dtype;
    py::object na_type;

    const PyTypeObject *na() const { return reinterpret_cast<const PyTypeObject *>(na_type.ptr()); }
};

inline std::optional<KeyReading> key_reading() {
    auto dtype = arrow_text_dtype();
    if (!dtype) {
        return std::nullopt;
    }
    return KeyReading{std::move(*dtype), py::type::of(ns("pd").attr("NA"))};
}

// The UTF-8 bytes of an exact str, kept in the object; nothing (and no error
// set) for a text that has none (lone surrogates), which pandas refuses.
inline std::optional<std::string_view> utf8_of(PyObject *text) {
    Py_ssize_t size = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(text, &size);
    if (!bytes) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(bytes, static_cast<std::size_t>(size));
}

// The one column of X as a one-dimensional array, when X is a numpy array
// whose buffer may be read (may_read_buffer) of objects of one dimension, or
// of two with one column.
inline std::optional<py::array> single_object_column(const py::object &X) {
    if (!may_read_buffer(X)) {
        return std::nullopt;
    }
    const auto view = object_matrix(X, OneDimensional::kAsColumn);
    if (!view || view->columns != 1) {
        return std::nullopt;
    }
    py::array array = py::reinterpret_borrow<py::array>(X);
    if (array.ndim() == 1) {
        return array;
    }
    return py::reinterpret_borrow<py::array>(column_slice(X, 0));
}

}  // namespace kestro::tolvane
