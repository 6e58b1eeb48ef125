// Module kestro_libs.transformers.exportable: scikit-learn preprocessing
// steps that turn a raw two-dimensional array of mixed values into a numeric
// matrix. The body below runs once, at the first import, in this order.
#include <pybind11/pybind11.h>

#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "module_paths.hpp"
#include "exportable/exportable.hpp"

namespace py = pybind11;

namespace {

// The functions of module quendry that the steps call, bound by one
// `from ... import` statement.
constexpr const char *kQuendryModule = kestro::module_path::quendry;
constexpr const char *kQuendryNames[] = {
    "numpy_flatten_column", "numpy_replace_values", "numpy_permute_array",
    "numpy_floatstr2float", "setValueOrDefault",    "numpy_boolean2float",
    "compress_string",      "convert_float32",      "numpy_whatis",
    "numpy_select_columns", "compress_str_column",
};

// `from <quendry> import <names>`, each name bound as soon as it is read: a
// missing name fails the import the way that statement does.
void import_quendry(py::module_ &m) {
    for (const char *name : kQuendryNames) {
        m.attr(name) = kestro::import_from(kQuendryModule, name);
    }
}

}  // namespace

KESTRO_MODULE(exportable, m) {
    namespace e = kestro::exportable;
    kestro::check_module_identity(m);

    // Imports.
    m.attr("time") = kestro::import_from("time", "time");
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("sklearn") = py::module_::import("sklearn");
    m.attr("BaseEstimator") = kestro::import_from("sklearn.base", "BaseEstimator");
    m.attr("TransformerMixin") = kestro::import_from("sklearn.base", "TransformerMixin");
    m.attr("StandardScaler") = kestro::import_from("sklearn.preprocessing", "StandardScaler");
    m.attr("SimpleImputer") = kestro::import_from("sklearn.impute", "SimpleImputer");
    import_quendry(m);

    // Module-level settings.
    m.attr("global_missing_values_reference_list") =
        py::list(py::make_tuple("?", "", "-", m.attr("np").attr("nan")));
    m.attr("sklearn_version_list") = m.attr("sklearn").attr("__version__").attr("split")(".");
    m.attr("global_sklearn_version_family") = m.attr("sklearn_version_list")[py::int_(1)];
    m.attr("debug_transform_return") = false;
    m.attr("debug") = false;
    m.attr("debug_timings") = false;
    m.attr("debug_catnum") = false;
    m.attr("debug_date_transformer") = false;

    // The steps, in this order.
    e::define_column_selector(m);
    e::define_numpy_column_selector(m);
    e::define_numpy_apply_along_axis(m);
    e::define_numpy_replace_missing_values(m);
    e::define_numpy_replace_unknown_values(m);
    e::define_numpy_permute_array(m);
    e::define_opt_standard_scaler(m);
    e::define_cat_imputer(m);
    e::define_cat_encoder(m);
    e::define_is_all_missing(m);
    e::define_num_imputer(m);
    e::define_all_pass_preprocessing_transformer(m);
    e::define_compress_strings(m);
    e::define_float_str2float(m);
    e::define_float32_transform(m);
    e::define_boolean2float(m);

    // The private switch that makes every fast path decline (tests run both).
    kestro::add_general_paths_switch(m);
}
