// Module kestro_libs.sklearn.galdric: custom scorers registered with
// scikit-learn when the module is imported.
#include <pybind11/pybind11.h>

#include "common/py/module.hpp"
#include "galdric/custom_scorers.hpp"

namespace py = pybind11;

KESTRO_MODULE(galdric, m) {
    kestro::check_module_identity(m);
    m.attr("np") = py::module_::import("numpy");
    py::module_ metrics = py::module_::import("sklearn.metrics");
    m.attr("me") = metrics;
    // The registry that get_scorer and get_scorer_names read (scikit-learn
    // no longer exports it as sklearn.metrics.SCORERS).
    m.attr("SCORERS") = kestro::import_from("sklearn.metrics._scorer", "_SCORERS");
    for (const char *name : {"make_scorer", "mean_squared_log_error", "mean_squared_error"}) {
        m.attr(name) = kestro::import_from("sklearn.metrics", name);
    }
    // Optional sibling package; without it the module registers the three
    // metrics alone.
    try {
        m.attr("CompositeScorer") =
            kestro::import_from("kestro_common.sklearn.composite_scorer", "CompositeScorer");
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
    }
    kestro::galdric::define_custom_scorers(m);
    m.attr("customScorers") = m.attr("CustomScorers")();
}
