#include "quendry/column_support.hpp"

#include "common/arrays.hpp"
#include "common/text_kernels.hpp"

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

bool equals_text(const py::handle &value, const char *text) {
    if (PyUnicode_CheckExact(value.ptr())) {
        return PyUnicode_CompareWithASCIIString(value.ptr(), text) == 0;
    }
    const int equal = PyObject_RichCompareBool(value.ptr(), py::str(text).ptr(), Py_EQ);
    if (equal < 0) {
        throw py::error_already_set();
    }
    return equal == 1;
}

// --- object columns ----------------------------------------------------------

bool ObjectColumn::accepts(const py::handle &array) {
    if (!py::isinstance<py::array>(array)) {
        return false;
    }
    const auto arr = py::reinterpret_borrow<py::array>(array);
    return arr.ndim() == 1 && arr.dtype().kind() == 'O' &&
           arr.itemsize() == static_cast<py::ssize_t>(sizeof(PyObject *));
}

ObjectColumn::ObjectColumn(const py::array &array)
    : array_(array),
      data_(static_cast<char *>(const_cast<void *>(array.data()))),
      size_(array.ndim() == 1 ? array.shape(0) : 0),
      stride_(array.ndim() == 1 ? array.strides(0) : 0) {
    if (!accepts(array)) {
        throw py::type_error("expected a one-dimensional numpy array of objects");
    }
}

}  // namespace kestro::quendry
