// AllPassPreprocessingTransformer: the identity step.
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

// The step name in fit and transform traces; it matches the class name given to define_step.
constexpr const char *kStep = "AllPassPreprocessingTransformer";

void init(const py::object & /*self*/) {}

// Learns nothing: y is ignored and the step is returned.
py::object fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    StepTrace trace(kStep, "fit", X);
    trace.end(X);
    return self;
}

py::object transform(const py::object &self, const py::object &X) {
    // The body returns X itself, unchanged, after the two-dimension input check.
    return traced_transform(kStep, self, X, InputCheck::kTwoDims, TraceForm{},
                            [&]() -> py::object { return X; });
}

}  // namespace

void define_all_pass_preprocessing_transformer(py::module_ &m) {
    // With nothing to learn, always_fitted answers the fitted check.
    define_step(m, "AllPassPreprocessingTransformer", nullptr, "__init__", &init, &fit, &transform,
                &always_fitted);
}

}  // namespace kestro::exportable
