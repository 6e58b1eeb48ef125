// Module kestro_libs.utils.quendry: the module body, run once at first import.
// It binds the imported modules, the default marker list and the logger, then
// creates the functions and classes in their definition order.
#include <pybind11/pybind11.h>

#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "module_paths.hpp"
#include "quendry/quendry.hpp"

namespace py = pybind11;

KESTRO_MODULE(quendry, m) {
    using namespace kestro::quendry;
    kestro::check_module_identity(m);

    // Imports, each bound as soon as it is imported.
    m.attr("prandel") = py::module_::import(kestro::module_path::prandel);
    m.attr("numbers") = py::module_::import("numbers");
    m.attr("time") = py::module_::import("time");
    m.attr("traceback") = py::module_::import("traceback");
    m.attr("Counter") = kestro::import_from("collections", "Counter");
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("six") = py::module_::import("six");
    m.attr("logging") = py::module_::import("logging");
    m.attr("hashlib") = py::module_::import("hashlib");

    // The default missing-value markers; the NaN is numpy's nan object itself.
    py::list markers;
    markers.append("?");
    markers.append("");
    markers.append("-");
    markers.append(m.attr("np").attr("nan"));
    m.attr("global_missing_values_reference_list") = markers;

    // The root logger; where its records go is the embedding program's choice.
    m.attr("logger") = m.attr("logging").attr("getLogger")();

    // Functions and classes, in definition order.
    define_numpy_select_columns(m);
    define_numpy_flatten_column(m);
    define_numpy_replace_values(m);
    define_numpy_permute_array(m);
    define_numpy_floatstr2float(m);
    define_setValueOrDefault(m);
    define_numpy_boolean2float(m);
    define_compress_string(m);
    define_compress_str_column(m);
    define_convert_float32(m);
    define_numpy_whatis(m);
    define_numpy_get_categories(m);
    define_numpy_remove_second_dim(m);
    define_isint(m);
    define_numpy_is_column_monotonic_increasing(m);
    define_numpy_is_column_monotonic_decreasing(m);
    define_numpy_isintstr(m);
    define_numpy_compute_missing_indicator(m);
    define_numpy_isin(m);
    define_indicator_mask(m);
    define_get_unique_values(m);
    define_isfloat(m);
    define_numpy_column_float2str(m);
    define_KVX_raise_exception(m);
    define_numpy_putmask(m);
    define_FCplus(m);
    define_numpy_is_column_datetime(m);
    define_DatasetS(m);

    // The private switch that makes every fast path decline (tests run both).
    kestro::add_general_paths_switch(m);
}
