// Module kestro_libs.taviron.transforms.zorvel: the column functions.
#include <pybind11/pybind11.h>

#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "common/py/pyclass.hpp"
#include "zorvel/zorvel.hpp"

namespace py = pybind11;
using namespace kestro::zorvel;

KESTRO_MODULE(zorvel, m) {
    kestro::check_module_identity(m);
    // Importing scipy, pandas and numpy here makes loading this module fail with the import error
    // when any of them is missing, and leaves each one reachable as an attribute of the module.
    m.attr("scipy") = py::module_::import("scipy");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("np") = py::module_::import("numpy");
    // Every binding names each of its parameters with py::arg, since def_function rejects a list
    // that leaves one out at compile time.
    kestro::def_function(m, "date_extract", &date_extract, py::arg("epoch"));
    kestro::def_function(m, "dummyret2", &dummyret2, py::arg("x"));
    kestro::def_function(m, "hash_pair", &hash_pair, py::arg("x"), py::arg("y"));
    // distance and m_distance take the same four coordinates, in the order lat1, long1, lat2,
    // long2.
    kestro::def_function(m, "distance", &distance, py::arg("lat1"), py::arg("long1"),
                         py::arg("lat2"), py::arg("long2"));
    kestro::def_function(m, "m_distance", &m_distance, py::arg("lat1"), py::arg("long1"),
                         py::arg("lat2"), py::arg("long2"));
    kestro::def_function(m, "speed", &speed, py::arg("distance"), py::arg("time1"),
                         py::arg("time2"));
    kestro::def_function(m, "cube", &cube, py::arg("x"));
    kestro::def_function(m, "sigmoid", &sigmoid, py::arg("x"));

    // The private switch that makes every fast path decline (tests run both).
    kestro::add_general_paths_switch(m);
}
