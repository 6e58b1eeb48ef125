// Call-time access to a module's namespace.
//
// The code of a module reaches the names it uses (numpy, random, classes of
// other modules, its own constants) through the module's namespace at the
// moment of use, never through C++ statics: callers may rebind those names,
// and statics would outlive the interpreter.
#pragma once

#include <pybind11/pybind11.h>

#include "common/py/errors.hpp"

namespace kestro {
namespace py = pybind11;

// The module object registered under `module_name` in sys.modules, imported if
// it is not there yet.
inline py::module_ module_object(const char *module_name) {
    PyObject *found = PyImport_GetModule(py::str(module_name).ptr());
    if (found) {
        return py::reinterpret_steal<py::module_>(found);
    }
    if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return py::module_::import(module_name);
}

// The value bound to `name` in that module's namespace right now.
inline py::object module_attr(const char *module_name, const char *name) {
    return module_object(module_name).attr(name);
}

// A name of the interpreter's builtins (print, str, len, ...).
inline py::object builtin(const char *name) {
    return py::module_::import("builtins").attr(name);
}

// Python truthiness. (A py::object in a C++ condition only tests that the
// pointer is set, which is never what the code means.)
inline bool truthy(const py::handle &value) {
    return checked_status(PyObject_IsTrue(value.ptr())) == 1;
}

// Python's `a <op> b` taken as a truth value (op is Py_EQ, Py_LT, ...), as
// the interpreter's containers ask it: equality (inequality) of an object
// with itself is answered without asking the object.
inline bool compares(const py::handle &a, const py::handle &b, int op) {
    return checked_status(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) == 1;
}

// Python's `item in container`.
inline bool contains(const py::handle &container, const py::handle &item) {
    return checked_status(PySequence_Contains(container.ptr(), item.ptr())) == 1;
}

}  // namespace kestro
