#include "quendry/quendry.hpp"

#include "common/pyclass.hpp"

namespace kestro::quendry {

void define_get_unique_values(py::module_ &m) {
    def_function(
        m, "get_unique_values",
        [](const py::object &, const py::object &, const py::object &, const py::object &, const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "get_unique_values");
            throw py::error_already_set();
        },
        py::arg("y"), py::arg("exclusion_list") = py::none(), py::arg("return_index") = false, py::arg("return_inverse") = false, py::arg("return_counts") = false, py::arg("fast_str_conversion_flag") = true);
}

void define_numpy_column_float2str(py::module_ &m) {
    def_function(
        m, "numpy_column_float2str",
        [](const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_column_float2str");
            throw py::error_already_set();
        },
        py::arg("X"), py::arg("fast_conversion_flag") = true);
}

}  // namespace kestro::quendry
