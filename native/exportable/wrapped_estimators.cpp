// The scikit-learn estimators that CatImputer, CatEncoder and NumImputer
// wrap, built from a step's current settings, what the steps (OptStandardScaler
// among them) hand to a scikit-learn estimator, and the fitted check of a step
// that wraps one. Each estimator is pinned to scikit-learn's default output:
// the steps hand on the arrays their estimators return, whatever the global
// transform_output setting says.
#include <cmath>
#include <optional>
#include <string>

#include "common/markers.hpp"
#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/frame_columns.hpp"
#include "common/py/namespace.hpp"
#include "common/py/sparse_storage.hpp"
#include "exportable/exportable.hpp"

namespace kestro::exportable {

bool is_constant_strategy(const py::handle &strategy) {
    return equals_text(strategy, "constant");
}

py::object new_simple_imputer(const py::object &strategy, const py::object &missing_values) {
    py::dict kwargs;
    kwargs["strategy"] = strategy;
    kwargs["missing_values"] = missing_values;
    // Current scikit-learn drops the columns without an observed value for
    // the strategy "constant" too, unless asked to keep them; the steps keep
    // every column for that strategy. Only a text can name it: any other
    // value (an array, say) goes to the imputer unchanged and uncompared, so
    // that the imputer, not the step's constructor, refuses it when fitted.
    if (PyUnicode_Check(strategy.ptr()) && is_constant_strategy(strategy)) {
        kwargs["keep_empty_features"] = true;
    }
    return pin_default_output(ns("SimpleImputer")(**kwargs));
}

namespace {

py::object build_category_encoder(const py::object &step) {
    const py::object family = step.attr("sklearn_version_family");
    const py::object encoding = step.attr("encoding");
    const py::object categories = step.attr("categories");
    const py::object dtype = step.attr("dtype");
    const py::object handle_unknown = step.attr("handle_unknown");
    constexpr const char *kPreprocessing = "sklearn.preprocessing";
    if (equals_text(family, "020dev") || equals_text(family, "019")) {
        return import_from(kPreprocessing, "CategoricalEncoder")(
            py::arg("encoding") = encoding, py::arg("categories") = categories,
            py::arg("dtype") = dtype, py::arg("handle_unknown") = handle_unknown);
    }
    py::object one_hot = import_from(kPreprocessing, "OneHotEncoder");
    py::object ordinal = import_from(kPreprocessing, "OrdinalEncoder");
    // The encoding is compared in this order: "ordinal", then the one-hot names.
    const bool one_hot_wanted = !equals_text(encoding, "ordinal") &&
                                (equals_text(encoding, "onehot") ||
                                 equals_text(encoding, "onehot-dense"));
    if (one_hot_wanted) {
        // scikit-learn names the sparse-output switch `sparse_output`.
        return one_hot(py::arg("categories") = categories,
                       py::arg("sparse_output") = equals_text(encoding, "onehot"),
                       py::arg("dtype") = dtype, py::arg("handle_unknown") = handle_unknown);
    }
    // "ordinal" and every other value; the unknown-category handling is not
    // passed on here.
    return ordinal(py::arg("categories") = categories, py::arg("dtype") = dtype);
}

}  // namespace

py::object new_category_encoder(const py::object &step) {
    return pin_default_output(build_category_encoder(step));
}

namespace {

// Whether a column of this extension dtype reads as numbers (masked and Arrow
// integers, floats and booleans): scikit-learn reads such a column as float64
// with NaN for pd.NA.
bool reads_as_numbers(const py::object &dtype) {
    const std::string kind = py::str(dtype.attr("kind"));
    return kind.size() == 1 && std::string("biuf").find(kind) != std::string::npos;
}

// The values scikit-learn is handed for `column`, a column of a DataFrame
// of dtype `dtype`, when some of its cells are pd.NA (or, in an object
// column, NaT): NaN in their place, the column read as float64 when its dtype
// reads as numbers, as objects otherwise (texts and the rest). Nothing when
// no cell needs it: numpy columns other than object ones hold no such
// scalar, nor do the extension columns whose missing value is NaN ("str",
// category).
std::optional<py::object> column_for_estimator(const py::object &column, const py::object &dtype) {
    if (py::isinstance<py::dtype>(dtype)) {
        if (auto nan_copy = missing_as_nan(column.attr("to_numpy")(), MissingAsNaN::kMissingScalars)) {
            return std::move(*nan_copy);
        }
        return std::nullopt;
    }
    if (!py::hasattr(dtype, "na_value") || !is_pandas_na(dtype.attr("na_value").ptr()) ||
        !truthy(column.attr("hasnans"))) {
        return std::nullopt;
    }
    const py::object target = reads_as_numbers(dtype) ? py::object(py::str("float64"))
                                                      : py::object(builtin("object"));
    return column.attr("to_numpy")(py::arg("dtype") = target,
                                   py::arg("na_value") = py::float_(std::nan("")));
}

// A shallow copy of the DataFrame X whose columns holding pd.NA or NaT cells
// are replaced by their column_for_estimator values, under the same names and
// index; nothing when no column holds one. X itself is not written. A column
// of objects goes in as a Series of that dtype: pandas would read a bare
// array of texts as its "str" dtype.
std::optional<py::object> frame_for_estimator(const py::object &X) {
    const py::slice all_rows{py::none(), py::none(), py::none()};
    const py::object series = ns("pd").attr("Series");
    return with_columns_replaced(
        X, [&](py::ssize_t position, const py::object &dtype) -> std::optional<py::object> {
            const py::object column = X.attr("iloc")[py::make_tuple(all_rows, position)];
            auto values = column_for_estimator(column, dtype);
            if (!values) {
                return std::nullopt;
            }
            return series(*values, py::arg("index") = X.attr("index"),
                          py::arg("dtype") = values->attr("dtype"), py::arg("copy") = false);
        });
}

}  // namespace

py::object for_estimator(const py::object &X) {
    if (is_scipy_sparse(X)) {
        return in_canonical_storage(X);  // as for_an_estimator hands it on
    }
    if (auto nan_copy = missing_as_nan(X, MissingAsNaN::kMissingScalars)) {
        return std::move(*nan_copy);
    }
    if (is_pandas_instance(X, "DataFrame")) {
        if (auto frame = frame_for_estimator(X)) {
            return std::move(*frame);
        }
    }
    return X;
}

bool wrapped_estimator_is_fitted(const py::object &step, const char *estimator) {
    if (!truthy(step.attr("activate_flag"))) {
        return true;
    }
    return py::hasattr(step, estimator) && estimator_is_fitted(step.attr(estimator));
}

}  // namespace kestro::exportable
