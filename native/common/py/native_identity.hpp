// Whether a callable bound under some name is still a given module's own
// native function, so that a caller may do that function's work in place of
// the call (a native loop instead of a round trip through Python), while a
// replacement that a user bound under the name is called as it is. This is
// the one test of that kind: a native function that owns a fast path checks
// the names it calls with is_own_function before taking it.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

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

#ifdef KESTRO_MODULE_NAME
// True when `function` (usually the value bound under `qualname` in this
// module's namespace right now) is still this module's own native function
// `qualname`.
inline bool is_own_function(const py::handle &function, const char *qualname) {
    return is_native_function_of(function, KESTRO_MODULE_NAME, qualname);
}
#endif

}  // namespace kestro
