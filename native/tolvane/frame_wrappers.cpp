// ImputerWrapper: the module's imputer over a DataFrame, handing back a
// DataFrame with the input's labels, cast back to the fit dtypes (the imputed
// values converted by the cast) except where the cast would change a value
// the caller gave, whose column keeps the imputer's floats. ToValues: the
// array of a DataFrame, ending the frame stage of a pipeline.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "common/array/dtype_helpers.hpp"
#include "common/py/accepted_input.hpp"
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
    // A frame: its dtypes are kept to cast the imputed frame back.
    accept_input(X, "ImputerWrapper.fit", SparseInput::kRefused, FrameInput::kTaken);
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

using Floats = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Flags = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// What becomes of one imputed column at the cast back to its fit dtype.
enum class CastBack {
    AsGiven,     // the frame's astype to the fit dtype
    KeepFloats,  // the imputer's float64 values, as they are
    Converted,   // replaced beforehand by the numpy cast of its values, in the fit dtype
};

// One float column of the imputed frame beside the cells the caller gave it:
// the cast back to a number or boolean dtype converts the imputed values, as
// numpy's cast converts them (a mean of 2.5 into int64 gives 2, 0.25 into
// bool gives True), but never changes a value the caller gave (300 into
// int8, 1.5 into int64): such a column keeps the imputer's floats.
class ImputedColumn {
   public:
    // `values`: the imputed column (a Series); `given`: X's column of that
    // position, whose missing cells are those the imputer filled.
    ImputedColumn(const py::object &values, const py::object &given)
        : floats_(py::cast<Floats>(
              values.attr("to_numpy")(py::arg("dtype") = ns("np").attr("float64")))),
          missing_(py::cast<Flags>(
              given.attr("isna")().attr("to_numpy")(py::arg("dtype") = builtin("bool")))) {}

    // What the cast to `dtype`, of numpy kind `kind` ('i', 'u', 'b', 'f')
    // and `size` bytes, makes of the column; `holds_missing` when the dtype
    // holds a missing cell (pandas' nullable and Arrow dtypes, numpy's floats).
    CastBack plan(char kind, py::ssize_t size, bool holds_missing) const {
        const double *data = floats_.data();
        const bool *missing = missing_.data();
        // A batch whose rows the imputer changed cannot be told apart: every
        // cell counts as given.
        const bool rows_match = missing_.size() == floats_.size();
        for (py::ssize_t i = 0; i < floats_.size(); ++i) {
            const double value = data[i];
            const bool imputed = rows_match && missing[i];
            if (kind == 'f' || !imputed) {
                if (!fits_cell(value, kind, size, holds_missing)) {
                    return CastBack::KeepFloats;
                }
            } else if (!std::isfinite(value) && !(std::isnan(value) && holds_missing)) {
                return CastBack::KeepFloats;  // no integer or boolean holds it
            }
        }
        return kind == 'f' || !holds_missing ? CastBack::AsGiven : CastBack::Converted;
    }

    // The values in `dtype`, a pandas nullable or Arrow integer or boolean
    // dtype: numpy's cast to `counterpart`, NaN as pd.NA.
    py::object converted(const py::object &dtype, const py::object &counterpart) const {
        py::object np = ns("np");
        py::object nan = np.attr("isnan")(floats_);
        py::object numbers = np.attr("where")(nan, 0.0, floats_).attr("astype")(counterpart);
        py::object out = ns("pd").attr("array")(numbers, py::arg("dtype") = dtype);
        if (truthy(nan.attr("any")())) {
            out[nan] = ns("pd").attr("NA");
        }
        return out;
    }

   private:
    Floats floats_;
    Flags missing_;
};

// Whether the imputed floats `values` all lie among the categories of the
// CategoricalDtype `dtype` (a missing cell aside): a value outside them would
// become a missing cell.
bool among_categories(const py::object &values, const py::object &dtype) {
    py::object strays = values.attr("notna")() & ~values.attr("isin")(dtype.attr("categories"));
    return !truthy(strays.attr("any")());
}

// The position of `label` among `columns` when it is there once.
std::optional<py::ssize_t> single_position(const py::object &columns, const py::object &label) {
    if (!contains(columns, label)) {
        return std::nullopt;
    }
    py::object position = columns.attr("get_loc")(label);
    if (!PyIndex_Check(position.ptr())) {
        return std::nullopt;  // a label held more than once: a slice or a mask
    }
    return py::int_(position).cast<py::ssize_t>();
}

// The imputed frame cast back to the fit dtypes, column by column: numbers
// and booleans as ImputedColumn says (a nullable or Arrow column converted
// here, keeping its dtype), a category only where every imputed value is
// among its categories, any other dtype as astype gives it. A label the frame
// lacks, or holds more than once, goes to astype, which answers as it does.
py::object cast_back(const py::object &fit_dtypes, const py::object &X, py::object frame) {
    py::dict casts;
    py::dict all = builtin("dict")(fit_dtypes);
    py::object columns = frame.attr("columns");
    for (auto item : all) {
        py::object label = py::reinterpret_borrow<py::object>(item.first);
        py::object dtype = py::reinterpret_borrow<py::object>(item.second);
        const auto position = single_position(columns, label);
        if (!position) {
            casts[label] = dtype;
            continue;
        }
        py::object values = frame_column(frame, *position);
        if (std::string(py::str(values.attr("dtype").attr("kind"))) != "f") {
            casts[label] = dtype;
            continue;
        }
        if (is_pandas_instance(dtype, "CategoricalDtype")) {
            if (among_categories(values, dtype)) {
                casts[label] = dtype;
            }
            continue;
        }
        py::object counterpart = dtype_helpers::numpy_counterpart(dtype);
        const char kind = py::isinstance<py::dtype>(counterpart)
                              ? py::reinterpret_borrow<py::dtype>(counterpart).kind()
                              : 'O';
        if (kind != 'i' && kind != 'u' && kind != 'b' && kind != 'f') {
            casts[label] = dtype;
            continue;
        }
        const py::ssize_t size = py::reinterpret_borrow<py::dtype>(counterpart).itemsize();
        // pandas' nullable and Arrow dtypes hold pd.NA; numpy's floats hold NaN.
        const bool holds_missing = !counterpart.is(dtype) || kind == 'f';
        py::object given = frame_column(X, *position);
        const ImputedColumn column(values, given);
        switch (column.plan(kind, size, holds_missing)) {
            case CastBack::AsGiven:
                casts[label] = dtype;
                break;
            case CastBack::KeepFloats:
                break;
            case CastBack::Converted:
                frame.attr("isetitem")(*position, column.converted(dtype, counterpart));
                break;
        }
    }
    return frame.attr("astype")(py::arg("dtype") = casts);
}

// The rows come back numbered 0..n-1: the imputer returns a bare array, and
// the frame is built from it with the labels of X alone.
py::object imputer_transform(const py::object &self, const py::object &X) {
    accept_input(X, "ImputerWrapper.transform", SparseInput::kRefused, FrameInput::kTaken);
    py::object imputed = self.attr("sklimputr").attr("transform")(X);
    py::object frame = ns("pd").attr("DataFrame")(imputed, py::arg("columns") = X.attr("columns"));
    return cast_back(self.attr("dtypes_"), X, frame);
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
    // A frame's values (a dok matrix's `values` is a dict method).
    accept_input(X, "ToValues.transform", SparseInput::kRefused, FrameInput::kTaken);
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
