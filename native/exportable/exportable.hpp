// Module kestro_libs.transformers.exportable: declarations shared by its
// source files. Each exportable step lives in a file of its own and is
// created by its define_<step> function, called from module.cpp in the
// order the module body creates them.
#pragma once

#include <pybind11/pybind11.h>

#include "common/py/estimator_protocol.hpp"
#include "common/py/module.hpp"
#include "common/py/pyclass.hpp"
#include "common/text/text_compare.hpp"

namespace kestro::exportable {
namespace py = pybind11;

// Sets the class docstring after creation (classes are created with None).
void set_class_doc(const py::object &cls, const char *doc);

// fit of a step that learns nothing: returns the step, looks at nothing.
py::object fit_nothing(const py::object &self, const py::object &X, const py::object &y);

// What numpy_replace_values (bound in the module) gives for these arguments,
// the keywords filling_value, reference_values_list and invert_flag.
py::object replace_values(const py::object &X, const py::object &filling,
                          const py::object &references, bool invert);

// Raises, under the name `who`, the refusal numpy_replace_values meets for a
// scipy sparse X or a pandas DataFrame with these references (it reads X's
// cells as a dense array's, by position), so that a step's refusal names the
// step and comes before its trace. X is replaced, so refused, when the
// references are given and X is not a matrix without columns.
void accept_replaced(const py::object &X, const py::object &references, const char *who);

// What a step's scikit-learn tags say it takes as X besides dense arrays.
enum class StepInputTags {
    kDense,   // BaseEstimator's input tags, unchanged
    kSparse,  // input_tags.sparse: the step reads scipy sparse matrices
};

// __sklearn_tags__ of the step class named `step`: the tags of the next
// class in the instance's method resolution order (super() from the step
// class), with the transformer tags set and, for kSparse, the sparse input
// tag. With BaseEstimator before TransformerMixin among the bases,
// BaseEstimator's hook answers without reaching TransformerMixin's, so the
// step sets what that one would.
py::object step_sklearn_tags(const py::object &self, const char *step,
                             StepInputTags input = StepInputTags::kDense);

// Creates one step class in `m`: bases BaseEstimator and TransformerMixin,
// the methods __init__ (its parameters after self given by `init_args`),
// fit(self, X, y=None) and transform(self, X) in this order, then the
// fitted check scikit-learn asks of pipeline steps and the tags that mark
// the step as a transformer, and the class docstring (None when `class_doc`
// is null). `name` is a string literal. `Input` is what the tags say the
// step takes.
template <StepInputTags Input = StepInputTags::kDense, typename Init, typename Fit,
          typename Transform, typename Fitted, typename... InitArgs>
py::object define_step(py::module_ &m, const char *name, const char *class_doc,
                       const Named &init_named, Init &&init, Fit &&fit, Transform &&transform,
                       Fitted &&is_fitted, const InitArgs &...init_args) {
    py::object cls =
        ClassBuilder(m, name)
            .method(init_named, std::forward<Init>(init), py::arg("self"), init_args...)
            .method("fit", std::forward<Fit>(fit), py::arg("self"), py::arg("X"),
                    py::arg("y") = py::none())
            .method("transform", std::forward<Transform>(transform), py::arg("self"),
                    py::arg("X"))
            .method(kFittedCheckHook, std::forward<Fitted>(is_fitted), py::arg("self"))
            .method(
                "__sklearn_tags__",
                [name](const py::object &self) { return step_sklearn_tags(self, name, Input); },
                py::arg("self"))
            .create(py::make_tuple(m.attr("BaseEstimator"), m.attr("TransformerMixin")),
                    no_output_wrapping());
    if (class_doc) {
        set_class_doc(cls, class_doc);
    }
    return cls;
}

// Whether `strategy` equals "constant" (the interpreter's equality).
bool is_constant_strategy(const py::handle &strategy);

// A new scikit-learn SimpleImputer (the module's name `SimpleImputer`) with
// this strategy and marker; for the strategy "constant" it keeps the columns
// that have no observed value.
py::object new_simple_imputer(const py::object &strategy, const py::object &missing_values);

// A new, unfitted encoder for the CatEncoder `step`, chosen from its current
// `sklearn_version_family` and `encoding` and configured from its
// `categories`, `dtype` and `handle_unknown`.
py::object new_category_encoder(const py::object &step);

// The matrix a scikit-learn estimator is handed for X: X itself, or, when X
// is an object array holding pd.NA or NaT cells, a copy in which they are
// NaN; when X is a pandas DataFrame with such cells, a shallow copy of the
// frame (same column names and index, so scikit-learn's feature-name checks
// hold) whose columns holding them read NaN in their place: float64 for a
// nullable or Arrow column of numbers or booleans (scikit-learn's own
// reading of such a column), objects otherwise. scikit-learn's missing-value
// tests know NaN and None but take the truth of pd.NA, and its encoders
// refuse both scalars beside text. A scipy sparse matrix stored
// non-canonically is handed on as a canonical copy (in_canonical_storage, as
// for_an_estimator hands it on). X is never written.
py::object for_estimator(const py::object &X);

// __sklearn_is_fitted__ of a step wrapping the estimator held under
// `estimator`: ready while its activate_flag is off, else when the estimator
// exists and is fitted.
bool wrapped_estimator_is_fitted(const py::object &step, const char *estimator);

void define_column_selector(py::module_ &m);
void define_numpy_column_selector(py::module_ &m);
void define_numpy_apply_along_axis(py::module_ &m);
void define_numpy_replace_missing_values(py::module_ &m);
void define_numpy_replace_unknown_values(py::module_ &m);
void define_numpy_permute_array(py::module_ &m);
void define_opt_standard_scaler(py::module_ &m);
void define_cat_imputer(py::module_ &m);
void define_cat_encoder(py::module_ &m);
void define_is_all_missing(py::module_ &m);
void define_num_imputer(py::module_ &m);
void define_all_pass_preprocessing_transformer(py::module_ &m);
void define_compress_strings(py::module_ &m);
void define_float_str2float(py::module_ &m);
void define_float32_transform(py::module_ &m);
void define_boolean2float(py::module_ &m);

}  // namespace kestro::exportable
