// A small extension module built by test_class_builder.py: it uses the
// parts of the class builder that the landed modules do not (class
// attributes, properties, methods whose py::arg list leaves out self or
// cls), a parameter of a C++ type that pybind11 converts, and recorded
// annotations.
#include <pybind11/pybind11.h>

#include "common/py/module.hpp"
#include "common/py/pyclass.hpp"

namespace py = pybind11;

PYBIND11_MODULE(class_builder_probe, m) {
    kestro::check_module_identity(m);
    py::list names;
    names.append("alpha");
    names.append("beta");
    kestro::ClassBuilder(m, "Probe")
        .attr("LIMIT", py::int_(7))
        .attr("NAMES", names)
        .method("__init__", [](py::object self, py::object size) { self.attr("size") = size; },
                py::arg("size") = 1)
        .method("twice", [](py::object self, py::object x) -> py::object {
                    return x * py::object(self.attr("size")) * py::int_(2);
                },
                py::arg("self"), py::arg("x"))
        .method("implicit", [](py::object self, py::object x) -> py::object {
                    return x * py::object(self.attr("size"));
                },
                py::arg("x"))
        .classmethod("name_of", [](py::object cls) -> py::object { return cls.attr("__name__"); })
        .property("doubled", [](py::object self) -> py::object {
            return py::object(self.attr("size")) * py::int_(2);
        })
        .property(
            "size_text", [](py::object self) { return py::str(self.attr("size")); },
            [](py::object self, py::object value) { self.attr("size") = py::int_(value); })
        .create(py::tuple());
    kestro::def_function(m, "half", [](double x) { return x / 2; }, py::arg("x"));
    // Annotations beside a default shown by its dotted name.
    kestro::def_function(
        m,
        kestro::Named("scaled")
            .annotate("x", py::module_::import("builtins").attr("float"))
            .returns(py::str("float")),
        [](py::object x, py::object factor) -> py::object { return x * factor; }, py::arg("x"),
        py::arg_v("factor", py::module_::import("math").attr("inf"), "math.inf"));
    // Annotating a parameter the function lacks fails when it is defined.
    kestro::def_function(m, "annotate_unknown", [](py::module_ module) {
        kestro::def_function(module, kestro::Named("bad").annotate("y", py::none()),
                             [](py::object x) { return x; }, py::arg("x"));
    }, py::arg("module"));
}
