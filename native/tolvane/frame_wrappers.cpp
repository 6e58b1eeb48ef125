// ImputerWrapper: the module's imputer over a DataFrame, handing back a
// DataFrame with the input's labels and the fit dtypes. ToValues: the array of
// a DataFrame, ending the frame stage of a pipeline.
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace {

// --- ImputerWrapper ------------------------------------------------------------

void imputer_init(const py::object &self) {
    // transform builds its frame from the imputer's array, whatever the
    // global transform_output setting says.
    self.attr("sklimputr") = pin_default_output(ns("Imputer")());
    self.attr("name") = py::str("Imputer");
    self.attr("uid") = identity_text("TA2-", self.attr("name"));
    self.attr("long_name") = self.attr("uid");
}

py::object imputer_fit(const py::object &self, const py::object &X, const py::object &y) {
    self.attr("sklimputr").attr("fit")(X, y);
    self.attr("dtypes_") = X.attr("dtypes");
    return self;
}

// The rows come back numbered 0..n-1: the imputer returns a bare array, and
// the frame is built from it with the labels of X alone.
py::object imputer_transform(const py::object &self, const py::object &X) {
    py::object imputed = self.attr("sklimputr").attr("transform")(X);
    py::object frame = ns("pd").attr("DataFrame")(imputed, py::arg("columns") = X.attr("columns"));
    return frame.attr("astype")(py::arg("dtype") = builtin("dict")(self.attr("dtypes_")));
}

// --- ToValues ------------------------------------------------------------------

void to_values_init(const py::object &self) {
    self.attr("uid") = with_uuid("TV-_");
    self.attr("long_name") = self.attr("uid");
    self.attr("name") = self.attr("long_name");
}

py::object to_values_fit(const py::object &self, const py::object & /*X*/, const py::object & /*y*/) {
    return self;
}

py::object to_values_transform(const py::object & /*self*/, const py::object &X) {
    return X.attr("values");
}

}  // namespace

void define_imputer_wrapper(py::module_ &module) {
    ClassBuilder(module, "ImputerWrapper")
        .method("__init__", &imputer_init, py::arg("self"))
        .method("fit", &imputer_fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("transform", &imputer_transform, py::arg("self"), py::arg("X"))
        .create(py::tuple());
}

void define_to_values(py::module_ &module) {
    // The base is read from the namespace once, when the class is created.
    ClassBuilder(module, "ToValues")
        .method("__init__", &to_values_init, py::arg("self"))
        .method("fit", &to_values_fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("transform", &to_values_transform, py::arg("self"), py::arg("X"))
        .method(kFittedCheckHook, &always_fitted, py::arg("self"))
        .create(py::make_tuple(module.attr("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::tolvane
