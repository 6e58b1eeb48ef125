// The scikit-learn estimator protocol as the package's estimators keep it:
// the fitted check, the width fit saw, and the output container of the
// estimators this code builds.
//
// Fitted check. sklearn.utils.validation.check_is_fitted asks an
// estimator's __sklearn_is_fitted__ when it has one; otherwise it looks for
// an attribute whose name ends in "_". Pipeline and FeatureUnion run that
// check on their steps before transform, so a step that keeps no fitted
// state (and so sets no such attribute) must say itself that it is ready, or
// scikit-learn raises NotFittedError for it.
//
// Fitted width. fit records the number of columns it saw under
// n_features_in_, as scikit-learn's estimators do; transform checks a
// narrower matrix against it before reading the columns fit chose.
//
// Output container. sklearn.set_config(transform_output="pandas") (or
// "polars", or a config_context) makes every estimator's transform and
// fit_transform return DataFrames unless the estimator carries its own
// setting. The code that wraps an estimator indexes, reshapes and
// concatenates what it returns, so it pins the estimators it makes to
// scikit-learn's default output (numpy arrays, or the sparse matrix the
// estimator produces). set_output is a setting of the instance:
// sklearn.base.clone and deep copies keep it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"

namespace kestro {
namespace py = pybind11;

// --- fitted check ------------------------------------------------------------------

// The name of the hook check_is_fitted asks.
inline constexpr const char *kFittedCheckHook = "__sklearn_is_fitted__";

// The hook of an estimator that learns nothing: ready from construction on.
inline bool always_fitted(const py::object & /*self*/) { return true; }

// Whether `estimator` passes scikit-learn's check_is_fitted: NotFittedError
// gives false; any other error propagates.
inline bool estimator_is_fitted(const py::object &estimator) {
    const py::object check_is_fitted = import_from("sklearn.utils.validation", "check_is_fitted");
    try {
        check_is_fitted(estimator);
    } catch (py::error_already_set &error) {
        if (error.matches(import_from("sklearn.exceptions", "NotFittedError"))) {
            return false;
        }
        throw;
    }
    return true;
}

// --- fitted width -------------------------------------------------------------------

// The fitted attribute that holds the number of columns `fit` saw.
inline constexpr const char *kFittedColumnsAttribute = "n_features_in_";

// Records the number of columns `fit` saw on the transform.
inline void record_fitted_columns(const py::handle &self, py::ssize_t columns) {
    py::setattr(self, kFittedColumnsAttribute, py::int_(columns));
}

// The check a transform runs before it reads columns by the positions fit
// chose: when X has fewer columns (`given`) than fit saw and the transform
// reads `needed` columns (positions 0 to needed - 1), which X lacks, raises
// IndexError "X has <given> columns; the transform was fitted on <fitted>".
// Nothing is checked when fit recorded no count (a transform fitted by an
// earlier release) or when X has as many columns as fit saw, or more.
inline void check_columns_against_fit(const py::handle &self, py::ssize_t given,
                                      py::ssize_t needed) {
    if (needed <= given) {
        return;
    }
    py::object recorded = py::getattr(self, kFittedColumnsAttribute, py::none());
    if (!PyLong_Check(recorded.ptr())) {
        return;
    }
    const py::ssize_t fitted = py::cast<py::ssize_t>(recorded);
    if (given >= fitted) {
        return;
    }
    const std::string message = "X has " + std::to_string(given) +
                                " columns; the transform was fitted on " + std::to_string(fitted);
    raise_error(PyExc_IndexError, message.c_str());
}

// --- output container ---------------------------------------------------------------

// Sets `estimator.set_output(transform="default")` where the estimator offers
// set_output (scikit-learn hides it on estimators without
// get_feature_names_out, and functions or other objects have none) and
// returns the estimator.
inline const py::object &pin_default_output(const py::object &estimator) {
    if (py::hasattr(estimator, "set_output")) {
        estimator.attr("set_output")(py::arg("transform") = "default");
    }
    return estimator;
}

}  // namespace kestro
