// Must not compile: the binding names one of its two parameters.
#include <pybind11/pybind11.h>

#include "common/py/pyclass.hpp"

namespace py = pybind11;

void bind(py::module_ &m) {
    kestro::def_function(m, "f", [](py::object a, py::object b) { return a + b; }, py::arg("a"));
}
