// Whether a callable bound under some name is still a given module's own
// native function, so that a caller may do that function's work in place of
// the call (a native loop instead of a round trip through Python), while a
// replacement that a user bound under the name is called as it is. This is
// the one test of that kind: a native function that owns a fast path checks
// the names it calls with is_own_function before taking it.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "common/py/namespace.hpp"

namespace kestro {
namespace py = pybind11;

// True when `function` is the native function `qualname` of the module named
// `module` (a function object of function_object.hpp with that identity).
inline bool is_native_function_of(const py::handle &function, const char *module,
                                  const char *qualname) {
    if (std::string_view(Py_TYPE(function.ptr())->tp_name) != "kestro_libs.native_function") {
        return false;
    }
    return py::object(function.attr("__qualname__")).equal(py::str(qualname)) &&
           py::object(function.attr("__module__")).equal(py::str(module));
}

// Whether the attribute `name` that `self` finds (its own __dict__ first, then
// its class's MRO) is the native function `qualname` of `module` (a class or
// static method's function for a classmethod or staticmethod): true when no
// override is in force, so a native caller may do the method's work itself.
inline bool uses_native_method(const py::object &self, const char *name, const char *module,
                               const char *qualname) {
    const py::str key(name);
    py::object own = py::getattr(self, "__dict__", py::none());
    if (PyDict_Check(own.ptr()) && contains(own, key)) {
        return false;  // an attribute of the instance itself
    }
    for (py::handle cls : py::type::of(self).attr("__mro__")) {
        py::object namespace_ = cls.attr("__dict__");
        if (!contains(namespace_, key)) {
            continue;
        }
        py::object found = namespace_[key];
        if (py::isinstance(found, builtin("classmethod")) ||
            py::isinstance(found, builtin("staticmethod"))) {
            found = found.attr("__func__");
        }
        return is_native_function_of(found, module, qualname);
    }
    return false;
}

#ifdef KESTRO_MODULE_NAME
// True when `function` (usually the value bound under `qualname` in this
// module's namespace right now) is still this module's own native function
// `qualname`.
inline bool is_own_function(const py::handle &function, const char *qualname) {
    return is_native_function_of(function, KESTRO_MODULE_NAME, qualname);
}
#endif

}  // namespace kestro
