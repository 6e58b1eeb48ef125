#include "quendry/quendry.hpp"

#include "common/pyclass.hpp"

namespace kestro::quendry {

void define_numpy_whatis(py::module_ &m) {
    def_function(
        m, "numpy_whatis",
        [](const py::object &, const py::object &, const py::object &, const py::object &, const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_whatis");
            throw py::error_already_set();
        },
        py::arg("X"), py::arg("missing_values_reference_list") = py::none(), py::arg("stop_at_one_missing_value_flag") = false, py::arg("debug") = false, py::arg("use_dtype_str1_flag") = true, py::arg("return_stats_flag") = false);
}

}  // namespace kestro::quendry
