#include "quendry/quendry.hpp"

#include "common/pyclass.hpp"

namespace kestro::quendry {

void define_numpy_is_column_monotonic_increasing(py::module_ &m) {
    def_function(
        m, "numpy_is_column_monotonic_increasing",
        [](const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_is_column_monotonic_increasing");
            throw py::error_already_set();
        },
        py::arg("column"));
}

void define_numpy_is_column_monotonic_decreasing(py::module_ &m) {
    def_function(
        m, "numpy_is_column_monotonic_decreasing",
        [](const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_is_column_monotonic_decreasing");
            throw py::error_already_set();
        },
        py::arg("column"));
}

void define_numpy_is_column_datetime(py::module_ &m) {
    def_function(
        m, "numpy_is_column_datetime",
        [](const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_is_column_datetime");
            throw py::error_already_set();
        },
        py::arg("column"));
}

}  // namespace kestro::quendry
