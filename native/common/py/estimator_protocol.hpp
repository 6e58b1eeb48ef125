// scikit-learn's fitted check, as the package's estimators answer it.
//
// sklearn.utils.validation.check_is_fitted asks an estimator's
// __sklearn_is_fitted__ when it has one; otherwise it looks for an attribute
// whose name ends in "_". Pipeline and FeatureUnion run that check on their
// steps before transform, so a step that keeps no fitted state (and so sets
// no such attribute) must say itself that it is ready, or scikit-learn
// raises NotFittedError for it.
#pragma once

#include <pybind11/pybind11.h>

namespace kestro {
namespace py = pybind11;

// The name of the hook check_is_fitted asks.
inline constexpr const char *kFittedCheckHook = "__sklearn_is_fitted__";

// The hook of an estimator that learns nothing: ready from construction on.
inline bool always_fitted(const py::object & /*self*/) { return true; }

// Whether `estimator` passes scikit-learn's check_is_fitted: NotFittedError
// gives false; any other error propagates.
inline bool estimator_is_fitted(const py::object &estimator) {
    py::object validation = py::module_::import("sklearn.utils.validation");
    try {
        validation.attr("check_is_fitted")(estimator);
    } catch (py::error_already_set &error) {
        if (error.matches(py::module_::import("sklearn.exceptions").attr("NotFittedError"))) {
            return false;
        }
        throw;
    }
    return true;
}

}  // namespace kestro
