#include "quendry/column_support.hpp"

#include "common/arrays.hpp"

#include <cmath>
#include <string>

namespace kestro::quendry {

py::object resolve_markers(const py::object &markers) {
    return ns("setValueOrDefault")(
        markers, ns("global_missing_values_reference_list"));
}

std::pair<py::object, py::object> whatis_pair(const py::object &column, const py::object &markers) {
    py::object result = ns("numpy_whatis")(column, markers);
    PyObject *items = PySequence_Fast(result.ptr(), "cannot unpack non-iterable object");
    if (!items) {
        throw py::error_already_set();
    }
    py::object keep = py::reinterpret_steal<py::object>(items);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
    if (n != 2) {
        throw py::value_error(n > 2 ? "too many values to unpack (expected 2)"
                                    : "not enough values to unpack (expected 2, got " +
                                          std::to_string(n) + ")");
    }
    return {py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(items, 0)),
            py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(items, 1))};
}

// --- marker lists ----------------------------------------------------------------

MarkerMembership::MarkerMembership(py::object markers) : markers_(std::move(markers)) {
    PyObject *m = markers_.ptr();
    if (!PyList_CheckExact(m) && !PyTuple_CheckExact(m)) {
        return;
    }
    snapshot_ = py::reinterpret_steal<py::object>(PySequence_Tuple(m));
    if (!snapshot_) {
        throw py::error_already_set();
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(snapshot_.ptr());
    text_lengths_ = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyTuple_GET_ITEM(snapshot_.ptr(), i);
        if (PyUnicode_CheckExact(item)) {
            texts_.push_back(item);
            const Py_ssize_t length = PyUnicode_GET_LENGTH(item);
            text_lengths_ |= length < 64 ? std::uint64_t{1} << length : 0;
        } else if (!(PyFloat_CheckExact(item) || PyLong_CheckExact(item) || PyBool_Check(item) ||
                     item == Py_None)) {
            return;
        }
    }
    simple_ = true;
}

bool MarkerMembership::contains(PyObject *value) const {
    if (simple_ && PyUnicode_CheckExact(value)) {
        for (PyObject *marker : texts_) {
            if (marker == value || same_text(marker, value)) {
                return true;
            }
        }
        return false;
    }
    py::object keep = py::reinterpret_borrow<py::object>(value);
    return kestro::contains(markers_, keep);
}

bool MarkerMembership::has_null(const py::object &checknull) const {
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(markers_.ptr()));
    if (!iterator) {
        throw py::error_already_set();
    }
    while (PyObject *item = PyIter_Next(iterator.ptr())) {
        py::object keep = py::reinterpret_steal<py::object>(item);
        if (is_null_cell(item, checknull)) {
            return true;
        }
    }
    if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return false;
}

}  // namespace kestro::quendry
