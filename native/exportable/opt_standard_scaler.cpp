// OptStandardScaler: scikit-learn's StandardScaler when use_scaler_flag is
// true, the identity otherwise.
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

// Pinned to scikit-learn's default output: the step returns the scaler's
// array whatever the global transform_output setting says.
py::object new_scaler(const py::object &self) {
    return pin_default_output(
        ns("StandardScaler")(py::arg("copy") = self.attr("num_scaler_copy"),
                             py::arg("with_mean") = self.attr("num_scaler_with_mean"),
                             py::arg("with_std") = self.attr("num_scaler_with_std")));
}

// All four settings are stored whatever the switch says, so that get_params,
// repr and clone see every parameter.
void init(const py::object &self, const py::object &use_scaler_flag,
          const py::object &num_scaler_copy, const py::object &num_scaler_with_mean,
          const py::object &num_scaler_with_std) {
    self.attr("use_scaler_flag") = use_scaler_flag;
    self.attr("num_scaler_copy") = num_scaler_copy;
    self.attr("num_scaler_with_mean") = num_scaler_with_mean;
    self.attr("num_scaler_with_std") = num_scaler_with_std;
    if (truthy(self.attr("use_scaler_flag"))) {
        self.attr("scaler") = new_scaler(self);
    }
}

// The scaler is built again from the current settings, so set_params (and a
// grid search) changes what is fitted. It reads pd.NA and NaT cells as NaN.
py::object fit(const py::object &self, const py::object &X, const py::object &y) {
    check_input(X, InputCheck::kTwoDims);
    if (truthy(self.attr("use_scaler_flag"))) {
        self.attr("scaler") = new_scaler(self);
        self.attr("scaler").attr("fit")(for_estimator(X), y);
    }
    return self;
}

py::object transform(const py::object &self, const py::object &X) {
    return traced_transform("OptStandardScaler", self, X, InputCheck::kTwoDims, TraceForm{},
                            [&]() -> py::object {
                                if (!truthy(self.attr("use_scaler_flag"))) {
                                    return X;
                                }
                                return self.attr("scaler").attr("transform")(for_estimator(X));
                            });
}

// Fitted when scaling is off, or when the owned scaler has been fitted.
bool is_fitted(const py::object &self) {
    if (!truthy(self.attr("use_scaler_flag"))) {
        return true;
    }
    return py::hasattr(self, "scaler") && estimator_is_fitted(self.attr("scaler"));
}

constexpr const char *kClassDoc =
    "\n    This transformer implements an optional StandardScaler.\n    It acts as a "
    "StandardScaler() if use_scaler_flag is True.\n    Otherwise it returns the input numpy "
    "array unchanged\n    ";
constexpr const char *kInitDoc =
    "\n\n        :param use_scaler_flag: Act as StandardScaler() if true, do nothing if false. "
    "Deault is True\n"
    "        StandardScaler parameters. See:\n"
    "        https://scikit-learn.org/stable/modules/generated/"
    "sklearn.preprocessing.StandardScaler.html\n"
    "        :param num_scaler_copy:\n"
    "        :param num_scaler_with_mean:\n"
    "        :param num_scaler_with_std:\n"
    "        ";

}  // namespace

void define_opt_standard_scaler(py::module_ &m) {
    define_step(m, "OptStandardScaler", kClassDoc, Named("__init__").doc(kInitDoc), &init, &fit,
                &transform, &is_fitted, py::arg("use_scaler_flag") = true,
                py::arg("num_scaler_copy") = true, py::arg("num_scaler_with_mean") = true,
                py::arg("num_scaler_with_std") = true);
}

}  // namespace kestro::exportable
