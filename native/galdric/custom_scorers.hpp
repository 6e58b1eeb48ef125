// CustomScorers: the metric functions of the module and the constructor that
// registers them with scikit-learn.
#pragma once

#include <pybind11/pybind11.h>

namespace kestro::galdric {
namespace py = pybind11;

// Creates the class CustomScorers in `module` and publishes it there.
void define_custom_scorers(py::module_ &module);

}  // namespace kestro::galdric
