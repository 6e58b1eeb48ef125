// NumpyReplaceMissingValues: writes a filling value into every cell that
// holds one of its column's missing-value markers (quendry's
// numpy_replace_values).
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

void init(const py::object &self, const py::object &missing_values,
          const py::object &filling_values) {
    self.attr("missing_values") = missing_values.is_none() ? py::list() : missing_values;
    self.attr("filling_values") = filling_values.is_none() ? ns("np").attr("nan") : filling_values;
}

py::object transform(const py::object &self, const py::object &X) {
    return traced_transform(
        "NumpyReplaceMissingValues", self, X, InputCheck::kTwoDims, TraceForm{},
        [&] {
            accept_replaced(X, self.attr("missing_values"),
                            "NumpyReplaceMissingValues.transform");
        },
        [&]() -> py::object {
            return replace_values(X, self.attr("filling_values"), self.attr("missing_values"),
                                  false);
        });
}

constexpr const char *kClassDoc =
    "\n    Given a numpy array and a reference list of missing values for it,\n    replaces "
    "missing values with a special value (typically a special missing value such as np.nan)."
    "\n    ";
constexpr const char *kInitDoc =
    "\n\n        :param missing_values: list of values considered as \"missing\" for the array\n"
    "        :param filling_values: value to replace the missing values\n        ";

}  // namespace

void define_numpy_replace_missing_values(py::module_ &m) {
    // The default filling value is the numpy NaN object of the moment the
    // class is created.
    define_step(m, "NumpyReplaceMissingValues", kClassDoc, Named("__init__").doc(kInitDoc), &init,
                &fit_nothing, &transform, &always_fitted, py::arg("missing_values"),
                py::arg_v("filling_values", m.attr("np").attr("nan"), "np.nan"));
}

}  // namespace kestro::exportable
