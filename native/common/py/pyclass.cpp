/*
 * Fills a class namespace and turns it into a class as a class statement does. The constructor
 * seeds __module__, __qualname__ and __doc__, and each put adds or replaces one entry, so a later
 * name wins. create calls the metaclass on name, bases, namespace and keywords, then binds the
 * class in the module under its name.
 */
#include "common/py/pyclass.hpp"

#include "common/py/errors.hpp"

namespace kestro {
namespace detail {

// For "C.__init__" the full qualname stays, while "C.fit" gives "fit"; a qualname without a dot
// comes back whole.
std::string implementation_name(const std::string &qualname) {
    const auto dot = qualname.rfind('.');
    const std::string name = dot == std::string::npos ? qualname : qualname.substr(dot + 1);
    return name == "__init__" || name == "__setstate__" ? qualname : name;
}

}  // namespace detail

ClassBuilder::ClassBuilder(py::module_ module, const char *name)
    : module_(std::move(module)), name_(name) {
    // While a module body runs, __name__ is the full dotted import path.
    namespace_["__module__"] = module_.attr("__name__");
    namespace_["__qualname__"] = py::str(name_);
    namespace_["__doc__"] = py::none();
}

ClassBuilder &ClassBuilder::put(const char *name, py::object value) {
    namespace_[py::str(name)] = std::move(value);
    return *this;
}

py::object ClassBuilder::wrap_class_method(const py::object &fn) {
    return checked(PyClassMethod_New(fn.ptr()));
}

py::object ClassBuilder::wrap_static_method(const py::object &fn) {
    return checked(PyStaticMethod_New(fn.ptr()));
}

// A None setter leaves assignment to the property raising AttributeError, as with Python's
// property.
py::object ClassBuilder::builtin_property(const py::object &getter, const py::object &setter) {
    PyObject *property = reinterpret_cast<PyObject *>(&PyProperty_Type);
    return py::reinterpret_borrow<py::object>(property)(getter, setter);
}

py::object ClassBuilder::create(py::tuple bases, py::dict class_kwargs) {
    // The metaclass of the bases, as a class statement would pick it.
    py::object metaclass = bases.empty()
                               ? py::reinterpret_borrow<py::object>(
                                     reinterpret_cast<PyObject *>(&PyType_Type))
                               : py::reinterpret_borrow<py::object>(
                                     reinterpret_cast<PyObject *>(Py_TYPE(bases[0].ptr())));
    py::object cls = metaclass(py::str(name_), bases, namespace_, **class_kwargs);
    module_.attr(name_.c_str()) = cls;
    return cls;
}

py::dict no_output_wrapping() {
    py::dict kwargs;
    kwargs["auto_wrap_output_keys"] = py::none();
    return kwargs;
}

}  // namespace kestro
