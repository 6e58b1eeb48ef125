// Call-time access to a module's namespace.
//
// The code of a module reaches the names it uses (numpy, random, classes of
// other modules, its own constants) through the module's namespace at the
// moment of use, never through C++ statics: callers may rebind those names,
// and statics would outlive the interpreter.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>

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

// `from module_name import name`: the value bound to `name` in the module,
// imported if it is not loaded yet. A module without that name raises
// ImportError "cannot import name '<name>' from '<module_name>'", as the
// statement does; a module that cannot be found stays ModuleNotFoundError.
inline py::object import_from(const char *module_name, const char *name) {
    py::module_ module = module_object(module_name);
    PyObject *value = PyObject_GetAttrString(module.ptr(), name);
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            throw py::error_already_set();
        }
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module_name);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(value);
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

// dict[key] as a strong reference, or an empty object when the key is not
// there (an error of the lookup, such as the key's own __eq__ raising, is
// raised). The item is held: it stays alive across later Python code, which
// may take it out of the dict.
inline py::object dict_item(const py::handle &dict, const py::handle &key) {
    PyObject *item = PyDict_GetItemWithError(dict.ptr(), key.ptr());  // borrowed
    if (!item && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(item);
}

// The expression `a <op> b` (op: Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE),
// whatever object the comparison returns (a numpy array, NotImplemented
// turned into TypeError as Python does).
inline py::object compare(const py::handle &a, const py::handle &b, int op) {
    return checked(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

// `a, b, ... = value` as Python unpacks it: any iterable of exactly N items;
// a non-iterable raises TypeError, a wrong count ValueError, with Python's
// messages.
template <std::size_t N>
std::array<py::object, N> unpack(const py::handle &value) {
    PyObject *iterator = PyObject_GetIter(value.ptr());
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !PyIter_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %s object",
                         Py_TYPE(value.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    py::object items = py::reinterpret_steal<py::object>(iterator);
    std::array<py::object, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        PyObject *item = PyIter_Next(items.ptr());
        if (!item) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)",
                             N, i);
            }
            throw py::error_already_set();
        }
        out[i] = py::reinterpret_steal<py::object>(item);
    }
    if (py::reinterpret_steal<py::object>(PyIter_Next(items.ptr()))) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", N);
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return out;
}

// `with manager: return body()`: enters the context manager, runs `body` (a
// callable returning a py::object) and exits the manager with the body's
// Python error, which is then raised again, or with three Nones. As in that
// Python function, an __exit__ that answers true swallows the error and the
// result is None. A C++ exception of the body exits with three Nones.
template <typename Body>
py::object within(const py::object &manager, Body &&body) {
    py::object exit = manager.attr("__exit__");
    manager.attr("__enter__")();
    py::object result;
    try {
        result = body();
    } catch (py::error_already_set &error) {
        // An error raised in C++ has no traceback yet.
        const py::object trace = error.trace() ? error.trace() : py::none();
        if (truthy(exit(error.type(), error.value(), trace))) {
            return py::none();
        }
        throw;
    } catch (...) {
        exit(py::none(), py::none(), py::none());
        throw;
    }
    exit(py::none(), py::none(), py::none());
    return result;
}

}  // namespace kestro
