// One way to turn a failed C-API call into a C++ exception, native recursion
// that stops with RecursionError, the report-then-re-raise pattern of an
// `except` block, and the tests of a pandas object's class (what an entry
// point takes as its data is stated with accepted_input.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace kestro {
namespace py = pybind11;

// The new reference a C-API call returned, owned; a null result means the
// call failed and set a Python exception, which is thrown.
inline py::object checked(PyObject *result) {
    if (!result) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

// The status a C-API call returned; a negative status means it failed and set
// a Python exception, which is thrown.
inline int checked_status(int status) {
    if (status < 0) {
        throw py::error_already_set();
    }
    return status;
}

// Raises `type` (PyExc_ValueError, ...) with `message`, as `raise` does.
[[noreturn]] inline void raise_error(PyObject *type, const char *message) {
    PyErr_SetString(type, message);
    throw py::error_already_set();
}

// Raises `type` without arguments, as `raise IndexError` does.
[[noreturn]] inline void raise_error(PyObject *type) {
    PyErr_SetNone(type);
    throw py::error_already_set();
}

// Raises `type(value)`: the exception made with the one argument `value` (a
// message built in Python, a key), whatever its type; a tuple stays one
// argument, as in `raise KeyError((1, 2))`.
[[noreturn]] inline void raise_error(PyObject *type, const py::handle &value) {
    const py::object error = checked(PyObject_CallOneArg(type, value.ptr()));
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

// Whether plain `assert` statements run: false when the interpreter runs
// with -O (sys.flags.optimize), as __debug__ says.
inline bool assertions_enabled() {
    PyObject *flags = PySys_GetObject("flags");  // borrowed
    if (!flags) {
        return true;
    }
    const py::object optimize = checked(PyObject_GetAttrString(flags, "optimize"));
    return checked_status(PyObject_IsTrue(optimize.ptr())) == 0;
}

// Raises AssertionError(), as a failing plain `assert` (one without a
// message) does.
[[noreturn]] inline void raise_assertion() { raise_error(PyExc_AssertionError); }

// Raises MemoryError as the interpreter does when an allocation fails, for
// a native kernel that catches std::bad_alloc.
[[noreturn]] inline void raise_no_memory() {
    PyErr_NoMemory();
    throw py::error_already_set();
}

// The result of a C-API call that returns -1 with an exception set on
// failure but may return -1 legitimately too (PyObject_Hash, PyFloat_AsDouble,
// PyLong_AsLong...): thrown only when an exception is set.
template <typename T>
T checked_value(T value) {
    if (value == static_cast<T>(-1) && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return value;
}

// `value` as a C++ index, read as operator.index reads it (ints, bools and
// numpy integers; any other type raises TypeError). A value beyond the range
// of py::ssize_t is clamped to that range: for a count whose meaning is
// range(value) ("up to this many"), every larger count means the same.
inline py::ssize_t clamped_index(const py::handle &value) {
    return checked_value(PyNumber_AsSsize_t(value.ptr(), nullptr));
}

// `value` as a C++ index, read as operator.index reads it; a value beyond the
// range of py::ssize_t raises `error_type` (IndexError for a position, as
// indexing a list with it does; OverflowError for a size) with Python's
// message "cannot fit 'int' into an index-sized integer".
inline py::ssize_t sized_index(const py::handle &value, PyObject *error_type) {
    return checked_value(PyNumber_AsSsize_t(value.ptr(), error_type));
}

// Native recursion over Python objects counts against the interpreter's
// recursion limit, as Python code does: one guard per level. Past the limit
// the constructor throws RecursionError ("maximum recursion depth exceeded"
// followed by `where`, e.g. " while getting the repr of an object") instead
// of overflowing the C stack.
class RecursionGuard {
   public:
    explicit RecursionGuard(const char *where) {
        if (Py_EnterRecursiveCall(where) != 0) {
            throw py::error_already_set();
        }
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard &) = delete;
    RecursionGuard &operator=(const RecursionGuard &) = delete;
};

// For use inside `catch (py::error_already_set &error)`: what
//     except Exception:
//         report()
//         raise
// does. Interrupts and exits (not Exception) are re-raised without a report.
// An exception raised by `report` replaces the first one, which stays
// reachable as its __context__, as in an `except` block.
template <typename Report>
[[noreturn]] void report_and_reraise(py::error_already_set &error, Report &&report) {
    if (error.matches(PyExc_Exception)) {
        try {
            report();
        } catch (py::error_already_set &failure) {
            if (!failure.value().is(error.value())) {
                PyException_SetContext(failure.value().ptr(), error.value().inc_ref().ptr());
            }
            throw;
        }
    }
    throw;
}

// --- imported modules and pandas classes ---------------------------------------------

// The module `name` ("pandas", "scipy.sparse") when it has been imported,
// else None: no object of its classes exists then, so it is not imported here.
inline py::object imported_module(const char *name) {
    PyObject *module = PyImport_GetModule(py::str(name).ptr());
    if (!module) {
        if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
        return py::none();
    }
    return py::reinterpret_steal<py::object>(module);
}

// Whether `value` is an instance of pandas' class `class_name` ("DataFrame",
// "Series"). False when pandas has not been imported.
inline bool is_pandas_instance(const py::handle &value, const char *class_name) {
    const py::object pandas = imported_module("pandas");
    if (pandas.is_none()) {
        return false;
    }
    const py::object cls = pandas.attr(class_name);
    return checked_status(PyObject_IsInstance(value.ptr(), cls.ptr())) == 1;
}

// Whether `value` is of pandas' class `class_name` itself ("Series", "Index",
// "StringDtype", ...), no subclass: a fast path reads such an object as
// pandas lays it out and leaves a subclass, which may convert or index
// itself in its own way, to the general path. False when pandas has not been
// imported.
inline bool is_exact_pandas(const py::handle &value, const char *class_name) {
    const py::object pandas = imported_module("pandas");
    return !pandas.is_none() && py::type::of(value).is(pandas.attr(class_name));
}

}  // namespace kestro
