#include "quendry/column_support.hpp"

#include "common/array/arrays.hpp"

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

}  // namespace kestro::quendry
