#include "quendry/quendry.hpp"

#include "common/pyclass.hpp"

namespace kestro::quendry {

void define_compress_string(py::module_ &m) {
    def_function(
        m, "compress_string",
        [](const py::object &, const py::object &) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, "compress_string");
            throw py::error_already_set();
        },
        py::arg("s"), py::arg("compress_type") = "string");
}

}  // namespace kestro::quendry
