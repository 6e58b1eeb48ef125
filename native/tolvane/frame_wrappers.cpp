// ImputerWrapper: the module's imputer over a DataFrame, handing back a
// DataFrame with the input's labels and the fit dtypes wherever the imputed
// values survive the cast (elsewhere the imputer's floats). ToValues: the
// array of a DataFrame, ending the frame stage of a pipeline.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/array/dtype_helpers.hpp"
#include "common/py/errors.hpp"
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

// Whether the float `value` survives a cell of numpy kind `kind` ('i', 'u',
// 'b' or 'f') and `size` bytes: integers and booleans read back as the same
// number; a narrower float keeps the value within its own precision (the
// column's precision since fit) but must not overflow to infinity; NaN only
// where the target holds a missing cell.
bool fits_cell(double value, char kind, py::ssize_t size, bool holds_missing) {
    if (std::isnan(value)) {
        return holds_missing;
    }
    const int bits = static_cast<int>(size) * 8;
    switch (kind) {
        case 'b':
            return value == 0 || value == 1;
        case 'i':
            return value == std::trunc(value) && value >= -std::ldexp(1.0, bits - 1) &&
                   value < std::ldexp(1.0, bits - 1);
        case 'u':
            return value == std::trunc(value) && value >= 0 && value < std::ldexp(1.0, bits);
        default:  // 'f'
            if (std::isinf(value)) {
                return true;
            }
            if (size == 2) {
                return std::fabs(value) < 65520.0;  // float16 rounds from here on to inf
            }
            if (size == 4) {
                // float32 rounds to inf from max + half an ulp on.
                return std::fabs(value) < static_cast<double>(std::numeric_limits<float>::max()) +
                                              std::ldexp(1.0, 103);
            }
            return true;
    }
}

// Whether the imputer's float column `values` (a Series) keeps every value
// when cast to the fit dtype `dtype`. Numbers and booleans (numpy's, and
// pandas' nullable and Arrow ones through their numpy counterparts) must read
// back as the same number, a missing cell only where the dtype holds one: a
// mean of 2.5 fits no integer dtype. A category must hold every value among
// its categories. Any other dtype takes the values as it does.
bool survives_cast(const py::object &values, const py::object &dtype) {
    if (is_pandas_instance(dtype, "CategoricalDtype")) {
        py::object strays = values.attr("notna")() & ~values.attr("isin")(dtype.attr("categories"));
        return !truthy(strays.attr("any")());
    }
    py::object counterpart = dtype_helpers::numpy_counterpart(dtype);
    if (!py::isinstance<py::dtype>(counterpart)) {
        return true;
    }
    const auto target = py::reinterpret_borrow<py::dtype>(counterpart);
    const char kind = target.kind();
    if (kind != 'i' && kind != 'u' && kind != 'b' && kind != 'f') {
        return true;
    }
    // pandas' nullable and Arrow dtypes hold pd.NA; numpy's floats hold NaN.
    const bool holds_missing = !counterpart.is(dtype) || kind == 'f';
    using Floats = py::array_t<double, py::array::c_style | py::array::forcecast>;
    const auto floats =
        py::cast<Floats>(values.attr("to_numpy")(py::arg("dtype") = ns("np").attr("float64")));
    const double *data = floats.data();
    for (py::ssize_t i = 0; i < floats.size(); ++i) {
        if (!fits_cell(data[i], kind, target.itemsize(), holds_missing)) {
            return false;
        }
    }
    return true;
}

// The fit dtypes that the imputed frame is cast back to: every label seen at
// fit, less the columns whose imputed floats would not survive the cast
// (those keep the imputer's floats). A label the frame lacks, or holds more
// than once, stays, for the cast to answer as it does.
py::dict cast_back_dtypes(const py::object &fit_dtypes, const py::object &frame) {
    py::dict kept;
    py::dict all = builtin("dict")(fit_dtypes);
    py::object columns = frame.attr("columns");
    for (auto item : all) {
        py::object label = py::reinterpret_borrow<py::object>(item.first);
        py::object dtype = py::reinterpret_borrow<py::object>(item.second);
        if (contains(columns, label)) {
            py::object values = frame[label];
            if (is_pandas_instance(values, "Series") &&
                std::string(py::str(values.attr("dtype").attr("kind"))) == "f" &&
                !survives_cast(values, dtype)) {
                continue;
            }
        }
        kept[label] = dtype;
    }
    return kept;
}

// The rows come back numbered 0..n-1: the imputer returns a bare array, and
// the frame is built from it with the labels of X alone.
py::object imputer_transform(const py::object &self, const py::object &X) {
    py::object imputed = self.attr("sklimputr").attr("transform")(X);
    py::object frame = ns("pd").attr("DataFrame")(imputed, py::arg("columns") = X.attr("columns"));
    return frame.attr("astype")(py::arg("dtype") = cast_back_dtypes(self.attr("dtypes_"), frame));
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
