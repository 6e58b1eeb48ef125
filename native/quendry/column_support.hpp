// Helpers shared by the column conversions, the string compression and the
// FCplus column, dataset and detector tests: call-time lookups in the
// module's namespace and reading one-dimensional object columns in place.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/array_walk.hpp"
#include "common/namespace.hpp"
#include "common/markers.hpp"
#include "quendry/masks.hpp"
#include "quendry/quendry.hpp"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kestro::quendry {
namespace py = pybind11;

inline py::object numpy() { return ns("np"); }
inline py::object pandas() { return ns("pd"); }
// FCplus.<name>, looked up through the class at call time.
inline py::object fcplus(const char *name) { return ns("FCplus").attr(name); }

// setValueOrDefault(markers, global_missing_values_reference_list).
py::object resolve_markers(const py::object &markers);

// numpy_whatis(column, markers) taken apart into exactly two values, as the
// statement `a, b = numpy_whatis(column, markers)` does.
std::pair<py::object, py::object> whatis_pair(const py::object &column, const py::object &markers);

// Equality of a Python object with a text literal (`value == "text"`).
bool equals_text(const py::handle &value, const char *text);

// A one-dimensional array of objects, read in place through its strides.
class ObjectColumn {
   public:
    // Whether `array` is a one-dimensional numpy object array.
    static bool accepts(const py::handle &array);
    explicit ObjectColumn(const py::array &array);

    py::ssize_t size() const { return size_; }
    // The cells' memory: cell i is the pointer stored at data() + i * stride().
    const char *data() const { return data_; }
    py::ssize_t stride() const { return stride_; }
    // The object in cell i, borrowed (as peek_object_cell: usable only while
    // no Python code runs); an empty slot reads as None.
    PyObject *at(py::ssize_t i) const {
        PyObject *value = peek_object_cell(data_ + i * stride_);
        return value ? value : Py_None;
    }
    // The object in cell i, held (hold_object_cell): to be kept across
    // anything that may run Python code.
    py::object held(py::ssize_t i) const { return hold_object_cell(data_ + i * stride_); }
    // Replaces the object in cell i (the array must be writeable).
    void set(py::ssize_t i, PyObject *value) const {
        char *cell = data_ + i * stride_;
        PyObject *old = load_cell<PyObject *>(cell);
        Py_INCREF(value);
        std::memcpy(cell, &value, sizeof value);
        Py_XDECREF(old);
    }

   private:
    py::array array_;
    char *data_;
    py::ssize_t size_;
    py::ssize_t stride_;
};

}  // namespace kestro::quendry
