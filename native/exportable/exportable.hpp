// Module kestro_libs.transformers.exportable: declarations shared by its
// source files. Each exportable step lives in a file of its own and is
// created by its define_<step> function, called from module.cpp in the
// order the module body creates them.
#pragma once

#include <pybind11/pybind11.h>

#include "common/namespace.hpp"

namespace kestro::exportable {
namespace py = pybind11;

inline constexpr const char *kModule = "kestro_libs.transformers.exportable";

// The value bound to `name` in the module's namespace right now (numpy as
// `np`, the quendry functions, the trace switches, the marker list...).
inline py::object ns(const char *name) { return module_attr(kModule, name); }

// Sets the class docstring after creation (classes are created with None).
void set_class_doc(const py::object &cls, const char *doc);

// __sklearn_is_fitted__ of a step that learns nothing: always ready, so
// scikit-learn's pipelines call its transform.
bool stateless_step_is_fitted(const py::object &self);

void define_column_selector(py::module_ &m);
void define_numpy_column_selector(py::module_ &m);
void define_numpy_apply_along_axis(py::module_ &m);
void define_numpy_replace_missing_values(py::module_ &m);
void define_numpy_replace_unknown_values(py::module_ &m);
void define_numpy_permute_array(py::module_ &m);
void define_opt_standard_scaler(py::module_ &m);
void define_all_pass_preprocessing_transformer(py::module_ &m);

}  // namespace kestro::exportable
