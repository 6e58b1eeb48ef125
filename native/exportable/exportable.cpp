#include "exportable/exportable.hpp"

namespace kestro::exportable {

void set_class_doc(const py::object &cls, const char *doc) { cls.attr("__doc__") = py::str(doc); }

py::object step_sklearn_tags(const py::object &self, const char *step, StepInputTags input) {
    // The step class in the instance's MRO: the class of this module with
    // that name that defines the hook (a subclass may share the name).
    py::object owner;
    for (py::handle cls : py::type::of(self).attr("__mro__")) {
        if (equals_text(cls.attr("__name__"), step) &&
            equals_text(cls.attr("__module__"), kThisModule) &&
            contains(cls.attr("__dict__"), py::str("__sklearn_tags__"))) {
            owner = py::reinterpret_borrow<py::object>(cls);
            break;
        }
    }
    if (!owner) {
        throw py::type_error(std::string(step) + ".__sklearn_tags__() called on an instance of " +
                             std::string(py::str(py::type::of(self).attr("__qualname__"))));
    }
    py::object tags = builtin("super")(owner, self).attr("__sklearn_tags__")();
    tags.attr("transformer_tags") = import_from("sklearn.utils", "TransformerTags")();
    if (input == StepInputTags::kSparse) {
        tags.attr("input_tags").attr("sparse") = true;
    }
    return tags;
}

py::object fit_nothing(const py::object &self, const py::object & /*X*/, const py::object & /*y*/) {
    return self;
}

}  // namespace kestro::exportable
