#include "exportable/exportable.hpp"

namespace kestro::exportable {

void set_class_doc(const py::object &cls, const char *doc) { cls.attr("__doc__") = py::str(doc); }

bool stateless_step_is_fitted(const py::object & /*self*/) { return true; }

}  // namespace kestro::exportable
