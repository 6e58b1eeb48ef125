// The output container of a scikit-learn estimator that this code builds or
// copies and then reads as an array.
//
// sklearn.set_config(transform_output="pandas") (or "polars", or a
// config_context) makes every estimator's transform and fit_transform return
// DataFrames unless the estimator carries its own setting. The code that wraps
// an estimator indexes, reshapes and concatenates what it returns, so it pins
// the estimators it makes to scikit-learn's default output (numpy arrays, or
// the sparse matrix the estimator produces). set_output is a setting of the
// instance: sklearn.base.clone and deep copies keep it.
#pragma once

#include <pybind11/pybind11.h>

namespace kestro {
namespace py = pybind11;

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
