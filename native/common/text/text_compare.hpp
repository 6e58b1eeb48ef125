// Comparing texts: two exact str objects by content, and any value with a
// text literal under the interpreter's equality.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>

#include "common/py/namespace.hpp"

namespace kestro {
namespace py = pybind11;

// Whether two exact str objects hold the same text. CPython stores every str
// in its narrowest form, so equal texts have the same length, the same
// character width and the same bytes. Runs no Python code and cannot fail;
// for objects of str subclasses the interpreter's own equality applies.
inline bool same_text(PyObject *a, PyObject *b) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    const unsigned kind = PyUnicode_KIND(a);
    return length == PyUnicode_GET_LENGTH(b) && kind == PyUnicode_KIND(b) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(length) * kind) == 0;
}

// `value == text` under the interpreter's equality, for a value of any type
// and an ASCII literal: an exact str is compared by content, anything else
// through its own __eq__ (which may run Python code; its errors come out as
// py::error_already_set).
inline bool equals_text(const py::handle &value, const char *text) {
    if (PyUnicode_CheckExact(value.ptr())) {
        return PyUnicode_CompareWithASCIIString(value.ptr(), text) == 0;
    }
    return compares(value, py::str(text), Py_EQ);
}

}  // namespace kestro
