// Module kestro_libs.taviron.transforms.ossery: the base class of the
// engine's transforms.
#include <pybind11/pybind11.h>

#include "common/py/module.hpp"
#include "ossery/taviron_transformer.hpp"

namespace py = pybind11;

KESTRO_MODULE(ossery, m) {
    kestro::check_module_identity(m);
    // The names bound here (inspect, random, copy and numpy) are the ones the class's methods look
    // up by name when they are called.
    m.attr("inspect") = py::module_::import("inspect");
    m.attr("TransformerMixin") = kestro::import_from("sklearn.base", "TransformerMixin");
    m.attr("random") = py::module_::import("random");
    m.attr("copy") = py::module_::import("copy");
    m.attr("numpy") = py::module_::import("numpy");
    // Runs last because it reads TransformerMixin from the module as the class's base.
    kestro::ossery::define_taviron_transformer(m);
}
