#include "exportable/exportable.hpp"

namespace kestro::exportable {

void set_class_doc(const py::object &cls, const char *doc) { cls.attr("__doc__") = py::str(doc); }

bool equals_text(const py::handle &value, const char *text) {
    const int result = PyObject_RichCompareBool(value.ptr(), py::str(text).ptr(), Py_EQ);
    if (result < 0) {
        throw py::error_already_set();
    }
    return result == 1;
}

bool stateless_step_is_fitted(const py::object & /*self*/) { return true; }

py::object fit_nothing(const py::object &self, const py::object & /*X*/, const py::object & /*y*/) {
    return self;
}

}  // namespace kestro::exportable
