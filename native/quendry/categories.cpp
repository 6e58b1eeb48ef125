#include "quendry/quendry.hpp"

#include "common/pyclass.hpp"

namespace kestro::quendry {

void define_numpy_get_categories(py::module_ &m) {
    def_function(
        m, "numpy_get_categories",
        [](const py::object &, const py::object &, const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "numpy_get_categories");
            throw py::error_already_set();
        },
        py::arg("X"), py::arg("cat_indices"), py::arg("missing_values_list"), py::arg("categories_list2") = py::none());
}

}  // namespace kestro::quendry
