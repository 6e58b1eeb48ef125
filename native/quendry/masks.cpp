#include "quendry/quendry.hpp"

#include "common/pyclass.hpp"

namespace kestro::quendry {

void define_numpy_flatten_column(py::module_ &m) {
    def_function(
        m, "numpy_flatten_column",
        [](const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_flatten_column");
            throw py::error_already_set();
        },
        py::arg("X"), py::arg("remove_second_dim") = true);
}

void define_numpy_replace_values(py::module_ &m) {
    def_function(
        m, "numpy_replace_values",
        [](const py::object &, const py::object &, const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_replace_values");
            throw py::error_already_set();
        },
        py::arg("X"), py::arg("filling_value"), py::arg("reference_values_list"), py::arg("invert_flag") = false);
}

void define_numpy_remove_second_dim(py::module_ &m) {
    def_function(
        m, "numpy_remove_second_dim",
        [](const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_remove_second_dim");
            throw py::error_already_set();
        },
        py::arg("X"));
}

void define_numpy_isin(py::module_ &m) {
    def_function(
        m, "numpy_isin",
        [](const py::object &, const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_isin");
            throw py::error_already_set();
        },
        py::arg("X"), py::arg("values_reference_list"), py::arg("debug") = false);
}

void define_indicator_mask(py::module_ &m) {
    def_function(
        m, "indicator_mask",
        [](const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "indicator_mask");
            throw py::error_already_set();
        },
        py::arg("reference_set"), py::arg("l"));
}

void define_numpy_putmask(py::module_ &m) {
    def_function(
        m, "numpy_putmask",
        [](const py::object &, const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_putmask");
            throw py::error_already_set();
        },
        py::arg("X"), py::arg("replace_values_mask"), py::arg("filling_value"));
}

}  // namespace kestro::quendry
