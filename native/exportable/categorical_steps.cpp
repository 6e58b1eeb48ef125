// CatImputer and CatEncoder: categorical imputation with scikit-learn's
// SimpleImputer, and ordinal or one-hot encoding with its encoders. Each
// step builds its estimator when constructed and builds it again in fit from
// its current settings, so set_params and cloning reach what is fitted.
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

// The fit both steps share: with the switch on, a new estimator from the
// current settings is stored under `attribute` and fitted on X (pd.NA and
// NaT cells as NaN) and y; `after` then runs on the fitted estimator.
template <typename Build, typename After>
py::object fit_wrapped(const char *step, const py::object &self, const py::object &X,
                       const py::object &y, const char *attribute, Build &&build, After &&after) {
    check_input(X);
    StepTrace trace(step, "fit", X);
    if (truthy(self.attr("activate_flag"))) {
        py::object estimator = build();
        self.attr(attribute) = estimator;
        estimator.attr("fit")(for_estimator(X), y);
        after(estimator);
    }
    trace.end(X);
    return self;
}

py::object transform_wrapped(const char *step, const py::object &self, const py::object &X,
                             const char *attribute) {
    return switched_transform(step, self, X, [&]() -> py::object {
        return self.attr(attribute).attr("transform")(for_estimator(X));
    });
}

// --- CatImputer -------------------------------------------------------------

void imputer_init(const py::object &self, const py::object &strategy,
                  const py::object &missing_values, const py::object &sklearn_version_family,
                  const py::object &activate_flag) {
    self.attr("sklearn_version_family") = sklearn_version_family;
    self.attr("strategy") = strategy;
    self.attr("missing_values") = missing_values;
    self.attr("activate_flag") = activate_flag;
    self.attr("imputer") = new_simple_imputer(strategy, missing_values);
}

py::object imputer_fit(const py::object &self, const py::object &X, const py::object &y) {
    return fit_wrapped(
        "CatImputer", self, X, y, "imputer",
        [&] { return new_simple_imputer(self.attr("strategy"), self.attr("missing_values")); },
        [](const py::object &) {});
}

py::object imputer_transform(const py::object &self, const py::object &X) {
    return transform_wrapped("CatImputer", self, X, "imputer");
}

bool imputer_is_fitted(const py::object &self) { return wrapped_estimator_is_fitted(self, "imputer"); }

// --- CatEncoder -------------------------------------------------------------

void encoder_init(const py::object &self, const py::object &encoding, const py::object &categories,
                  const py::object &dtype, const py::object &handle_unknown,
                  const py::object &sklearn_version_family, const py::object &activate_flag) {
    self.attr("encoding") = encoding;
    self.attr("categories") = categories;
    self.attr("dtype") = dtype;
    self.attr("handle_unknown") = handle_unknown;
    self.attr("sklearn_version_family") = sklearn_version_family;
    self.attr("activate_flag") = activate_flag;
    self.attr("encoder") = new_category_encoder(self);
}

py::object encoder_fit(const py::object &self, const py::object &X, const py::object &y) {
    return fit_wrapped(
        "CatEncoder", self, X, y, "encoder", [&] { return new_category_encoder(self); },
        [&](const py::object &encoder) { self.attr("categories_found") = encoder.attr("categories_"); });
}

py::object encoder_transform(const py::object &self, const py::object &X) {
    return transform_wrapped("CatEncoder", self, X, "encoder");
}

bool encoder_is_fitted(const py::object &self) { return wrapped_estimator_is_fitted(self, "encoder"); }

constexpr const char *kImputerDoc = "\n    This is a wrapper for categorical imputer\n    ";
constexpr const char *kEncoderDoc = "\n    This is a template for classes\n    ";

}  // namespace

// The version family default is the module's value when the class is created.
void define_cat_imputer(py::module_ &m) {
    define_step(m, "CatImputer", kImputerDoc, "__init__", &imputer_init, &imputer_fit,
                &imputer_transform, &imputer_is_fitted, py::arg("strategy"),
                py::arg("missing_values"),
                py::arg("sklearn_version_family") = py::object(m.attr("global_sklearn_version_family")),
                py::arg("activate_flag") = true);
}

void define_cat_encoder(py::module_ &m) {
    define_step(m, "CatEncoder", kEncoderDoc, "__init__", &encoder_init, &encoder_fit,
                &encoder_transform, &encoder_is_fitted, py::arg("encoding"), py::arg("categories"),
                py::arg("dtype"), py::arg("handle_unknown"),
                py::arg("sklearn_version_family") = py::object(m.attr("global_sklearn_version_family")),
                py::arg("activate_flag") = true);
}

}  // namespace kestro::exportable
