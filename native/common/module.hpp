// The identity of the extension module being compiled, and call-time lookups
// in its namespace.
//
// The build defines KESTRO_MODULE_NAME for each module's sources as its
// dotted import path ("kestro_libs.utils.prandel"), derived from the one
// `kestro_module(<name> <folder>)` line that installs it, so the name cannot
// be misspelled in the code. `check_module_identity` at the top of the
// module's init makes a build whose install folder disagrees with the
// module's import path fail at import.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/namespace.hpp"

#ifndef KESTRO_MODULE_NAME
#error "common/module.hpp belongs to extension module sources: the build defines KESTRO_MODULE_NAME for them"
#endif

namespace kestro {
namespace py = pybind11;

// This module's dotted import path.
inline constexpr const char *kThisModule = KESTRO_MODULE_NAME;

// The value bound to `name` in this module's namespace right now.
inline py::object ns(const char *name) { return module_attr(kThisModule, name); }

// Whether `name` is this module's import path; module headers that publish
// their path as a constant check it with static_assert.
constexpr bool is_this_module(const char *name) {
    const char *own = kThisModule;
    while (*name && *name == *own) {
        ++name;
        ++own;
    }
    return *name == *own;
}

// Raises ImportError when the module being initialised is not the one the
// build named.
inline void check_module_identity(const py::module_ &module) {
    const std::string actual = py::str(module.attr("__name__"));
    if (actual != kThisModule) {
        PyErr_Format(PyExc_ImportError, "extension module built as %s is imported as %s",
                     kThisModule, actual.c_str());
        throw py::error_already_set();
    }
}

}  // namespace kestro
