#include "quendry/quendry.hpp"

#include "common/pyclass.hpp"

namespace kestro::quendry {

void define_numpy_compute_missing_indicator(py::module_ &m) {
    def_function(
        m, "numpy_compute_missing_indicator",
        [](const py::object &, const py::object &, const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_compute_missing_indicator");
            throw py::error_already_set();
        },
        py::arg("X"), py::arg("missing_values_list"), py::arg("stop_at_one_missing_value_flag") = false, py::arg("debug") = false);
}

}  // namespace kestro::quendry
