// Module kestro_libs.utils.prandel: the feature-constraint predicates.
#include <pybind11/pybind11.h>

#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "module_paths.hpp"
#include "common/py/pyclass.hpp"
#include "prandel/predicates.hpp"

namespace py = pybind11;

KESTRO_MODULE(prandel, m) {
    namespace p = kestro::prandel;
    kestro::check_module_identity(m);
    // The predicates look up DataUtils, np and pd by name when they run (ns("pd"), ns("np"),
    // ns("DataUtils")), so these attributes are set before any function is exposed.
    m.attr("DataUtils") = kestro::import_from(kestro::module_path::mirrow, "DataUtils");
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");

    kestro::def_function(m, "is_positive", &p::is_positive, py::arg("dfc"));
    kestro::def_function(m, "is_non_negative", &p::is_non_negative, py::arg("dfc"));
    // is_not_all_non_negative calls the module's is_non_negative by name rather than the C++
    // function directly.
    kestro::def_function(m, "is_not_all_non_negative", &p::is_not_all_non_negative, py::arg("dfc"));
    // Counting stops at 20 distinct values; with 100 rows, 9 distinct values give a share of 0.09
    // and True, and two distinct values always give True.
    kestro::def_function(m, "is_categorical", &p::is_categorical, py::arg("dfc"));
    // With 10 rows, counting stops at 8 distinct values, and 8 / 10 = 0.8 is not below 0.8, so the
    // answer is False.
    kestro::def_function(m, "is_lt80pc_unique_int", &p::is_lt80pc_unique_int, py::arg("dfc"));
    kestro::def_function(m, "is_constant", &p::is_constant, py::arg("dfc"));
    kestro::def_function(m, "is_categorical_mult_cats", &p::is_categorical_mult_cats,
                         py::arg("dfc"));
    kestro::def_function(m, "is_not_categorical", &p::is_not_categorical, py::arg("dfc"));
    // This and the date and coordinate tests below take their argument as column rather than dfc,
    // so keyword callers must use that name.
    kestro::def_function(m, "is_string_in_datetime_format", &p::is_string_in_datetime_format,
                         py::arg("column"));
    kestro::def_function(m, "is_epoch", &p::is_epoch, py::arg("column"));
    // name may be omitted, and then arrives as None.
    kestro::def_function(m, "is_longitude", &p::is_longitude, py::arg("column"),
                         py::arg("name") = py::none());
    kestro::def_function(m, "is_latitude", &p::is_latitude, py::arg("column"),
                         py::arg("name") = py::none());
    kestro::def_function(m, "is_distance", &p::is_distance, py::arg("column"));

    // The private switch that makes every fast path decline (tests run both).
    kestro::add_general_paths_switch(m);
}
