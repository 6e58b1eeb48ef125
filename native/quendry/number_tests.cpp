#include "quendry/quendry.hpp"

#include "common/pyclass.hpp"

namespace kestro::quendry {

void define_isint(py::module_ &m) {
    def_function(
        m, "isint",
        [](const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "isint");
            throw py::error_already_set();
        },
        py::arg("value"));
}

void define_isfloat(py::module_ &m) {
    def_function(
        m, "isfloat",
        [](const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "isfloat");
            throw py::error_already_set();
        },
        py::arg("value"));
}

void define_numpy_isintstr(py::module_ &m) {
    def_function(
        m, "numpy_isintstr",
        [](const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_isintstr");
            throw py::error_already_set();
        },
        py::arg("X"), py::arg("missing_values_reference_list") = py::none());
}

}  // namespace kestro::quendry
