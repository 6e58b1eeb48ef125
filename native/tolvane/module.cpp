// Module kestro_libs.taviron.transforms.tolvane: its imports, then its
// thirteen classes in order.
#include <pybind11/pybind11.h>

#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "module_paths.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {

// Each call draws a fresh uuid4, so two calls with the same head give different texts.
py::str with_uuid(const std::string &head) {
    py::str uuid_text(ns("uuid").attr("uuid4")());
    return py::str(head + std::string(uuid_text));
}

// For prefix "TA2-" and name "StringLabeler" this gives "TA2-StringLabeler_" followed by the UUID
// text.
py::str identity_text(const char *prefix, const py::object &name) {
    return with_uuid(std::string(prefix) + std::string(py::str(name)) + "_");
}

// Indexes with the tuple (slice(None, None, None), column), which is X[:, column], so the object's
// own __getitem__ decides the result.
py::object column_slice(const py::object &X, py::ssize_t column) {
    return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(column))];
}

py::object frame_column(const py::object &frame, py::ssize_t position) {
    return frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(position))];
}

// A missing shape attribute defaults to None, which fails the tuple check and gives nothing, as
// does a shape of any other length.
std::optional<py::ssize_t> column_count(const py::object &X) {
    py::object shape = py::getattr(X, "shape", py::none());
    if (!PyTuple_Check(shape.ptr()) || PyTuple_GET_SIZE(shape.ptr()) != 2) {
        return std::nullopt;
    }
    // Only an object that supports __index__ is taken as the column count; anything else gives
    // nothing.
    PyObject *columns = PyTuple_GET_ITEM(shape.ptr(), 1);
    if (!PyIndex_Check(columns)) {
        return std::nullopt;
    }
    return clamped_index(columns);
}

namespace {

// sklearn.preprocessing.Imputer where the installed release still has it,
// otherwise sklearn.impute.SimpleImputer under the same name.
py::object imputer_class() {
    // Any error other than ImportError propagates from here; only a missing Imputer falls through
    // to SimpleImputer.
    try {
        return import_from("sklearn.preprocessing", "Imputer");
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_ImportError)) {
            throw;
        }
    }
    return import_from("sklearn.impute", "SimpleImputer");
}

}  // namespace
}  // namespace kestro::tolvane

namespace py = pybind11;

KESTRO_MODULE(tolvane, m) {
    namespace t = kestro::tolvane;
    namespace path = kestro::module_path;
    kestro::check_module_identity(m);
    // The imports are set as module attributes before any class is defined.
    m.attr("pd") = py::module_::import("pandas");
    m.attr("np") = py::module_::import("numpy");
    m.attr("prandel") = py::module_::import(path::prandel);
    m.attr("uuid") = py::module_::import("uuid");
    m.attr("DataUtils") = kestro::import_from(path::varnel, "DataUtils");
    m.attr("LabelEncoder") = kestro::import_from("sklearn.preprocessing", "LabelEncoder");
    m.attr("TavironTransformer") = kestro::import_from(path::ossery, "TavironTransformer");
    m.attr("KNeighborsClassifier") = kestro::import_from("sklearn.neighbors", "KNeighborsClassifier");
    m.attr("DBSCAN") = kestro::import_from("sklearn.cluster", "DBSCAN");
    m.attr("StandardScaler") = kestro::import_from("sklearn.preprocessing", "StandardScaler");
    m.attr("IsolationForest") = kestro::import_from("sklearn.ensemble", "IsolationForest");
    // The name Imputer holds whichever class imputer_class found.
    m.attr("Imputer") = t::imputer_class();

    // The classes are defined in the order tolvane.hpp declares them.
    t::define_imputer_wrapper(m);
    t::define_string_labeler(m);
    t::define_key_aggregations(m);
    t::define_estimators(m);
    t::define_to_values(m);

    // The private switch that makes every fast path decline (tests run both).
    kestro::add_general_paths_switch(m);
}
