#include "exportable/exportable.hpp"

namespace kestro::exportable {

void set_class_doc(const py::object &cls, const char *doc) { cls.attr("__doc__") = py::str(doc); }

bool stateless_step_is_fitted(const py::object & /*self*/) { return true; }

py::object fit_nothing(const py::object &self, const py::object & /*X*/, const py::object & /*y*/) {
    return self;
}

}  // namespace kestro::exportable
