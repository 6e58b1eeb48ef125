// float32_transform and boolean2float: whole-matrix element-type changes
// (quendry's convert_float32 and numpy_boolean2float, bound in this module
// and looked up at each call).
#include <string>

#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

void init(const py::object &self, const py::object &activate_flag) {
    self.attr("activate_flag") = activate_flag;
}

// Both steps: fit looks at X for the trace only; transform applies the
// converter bound under `converter` while the switch is on.
template <const char *Step>
py::object fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    StepTrace trace(Step, "fit", X);
    trace.end(X);
    return self;
}

template <const char *Step, const char *Converter>
py::object transform(const py::object &self, const py::object &X) {
    return switched_transform(
        Step, self, X,
        [&] {
            // The converters read X's dtype: a frame gets the message naming
            // to_numpy(); a sparse matrix is cast (or handed back) in its own
            // format.
            accept_input(X, (std::string(Step) + ".transform").c_str(), SparseInput::kHandedOn,
                         FrameInput::kRefused);
        },
        [&]() -> py::object { return ns(Converter)(X); });
}

constexpr char kFloat32[] = "float32_transform";
constexpr char kConvertFloat32[] = "convert_float32";
constexpr char kBoolean[] = "boolean2float";
constexpr char kBooleanToFloat[] = "numpy_boolean2float";

constexpr const char *kFloat32Doc = "\n    Transforms a float64 numpy array to float32\n    ";
constexpr const char *kBooleanDoc = "\n    This is a template for classes\n    ";

}  // namespace

void define_float32_transform(py::module_ &m) {
    define_step(m, kFloat32, kFloat32Doc, "__init__", &init, &fit<kFloat32>,
                &transform<kFloat32, kConvertFloat32>, &always_fitted,
                py::arg("activate_flag") = true);
}

void define_boolean2float(py::module_ &m) {
    define_step(m, kBoolean, kBooleanDoc, "__init__", &init, &fit<kBoolean>,
                &transform<kBoolean, kBooleanToFloat>, &always_fitted,
                py::arg("activate_flag") = true);
}

}  // namespace kestro::exportable
