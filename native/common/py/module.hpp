// The identity of the extension module being compiled, and call-time lookups
// in its namespace.
//
// The build defines KESTRO_MODULE_NAME for each module's sources as its
// dotted import path ("kestro_libs.utils.prandel"), derived from the one
// `kestro_module(<name> <folder>)` line that installs it, so the name cannot
// be misspelled in the code. `check_module_identity` at the top of every
// module's init makes a build whose install folder disagrees with the
// module's import path fail at import. The paths of the other modules, for a
// module that imports one, come from the same lines through the generated
// header "module_paths.hpp" (kestro::module_path::prandel, ...): no source
// spells an import path.
//
// KESTRO_MODULE(name, m) { ... } opens a module body the way PYBIND11_MODULE
// does (multi-phase init, the module cached per interpreter so a second
// import does not run the body again), except that an exception leaving the
// body reaches the importer unchanged, as it would from a Python module: a
// missing dependency stays ModuleNotFoundError and KeyboardInterrupt stays
// KeyboardInterrupt, rather than becoming ImportError("initialization
// failed").
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/py/namespace.hpp"

#define KESTRO_MODULE(name, variable)                                                            \
    PYBIND11_MODULE_PYINIT(name)                                                                  \
    static void PYBIND11_CONCAT(kestro_module_body_, name)(::pybind11::module_ &);                \
    int PYBIND11_CONCAT(pybind11_exec_, name)(PyObject * module) {                                \
        return ::kestro::run_module_body(module, &PYBIND11_CONCAT(kestro_module_body_, name));    \
    }                                                                                             \
    void PYBIND11_CONCAT(kestro_module_body_, name)(::pybind11::module_ & variable)

#ifndef KESTRO_MODULE_NAME
#error "common/py/module.hpp belongs to extension module sources: the build defines KESTRO_MODULE_NAME for them"
#endif

namespace kestro {
namespace py = pybind11;

// This module's dotted import path.
inline constexpr const char *kThisModule = KESTRO_MODULE_NAME;

// The value bound to `name` in this module's namespace right now.
inline py::object ns(const char *name) { return module_attr(kThisModule, name); }

// Raises ImportError when the module being initialised is not the one the
// build named.
inline void check_module_identity(const py::module_ &module) {
    const std::string actual = py::str(module.attr("__name__"));
    if (actual != kThisModule) {
        const std::string message =
            std::string("extension module built as ") + kThisModule + " is imported as " + actual;
        raise_error(PyExc_ImportError, message.c_str());
    }
}

// The exec slot behind KESTRO_MODULE: runs `body` once per interpreter and
// leaves the error it raised pending as it was (a C++ exception goes through
// the same translators as one thrown from a bound function). Returns 0 on
// success, -1 with the error set.
inline int run_module_body(PyObject *module, void (*body)(py::module_ &)) {
    try {
        py::detail::ensure_internals();
        auto m = py::reinterpret_borrow<py::module_>(module);
        if (!py::detail::get_cached_module(m.attr("__spec__").attr("name"))) {
            body(m);
            py::detail::cache_completed_module(m);
        }
        return 0;
    } catch (py::error_already_set &error) {
        error.restore();
    } catch (...) {
        py::detail::try_translate_exceptions();
    }
    return -1;
}

}  // namespace kestro
