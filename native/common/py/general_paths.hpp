// The private switch `_force_general_paths` of a module with fast paths.
//
// Each such module binds `_force_general_paths = False` in its namespace at
// init (`add_general_paths_switch`). Every `try_<path>` gate of the module
// asks `general_paths_forced()` first, read at the moment of the call: when a
// test sets the switch, every fast path declines and the general path runs,
// so the same cases check both.
//
// For the sources of a module only (it reads the module's own namespace). A
// gate in a common kernel, which is compiled once for every module, takes the
// answer as an argument from the module that calls it.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "common/py/module.hpp"
#include "common/py/namespace.hpp"

namespace kestro {
namespace py = pybind11;

inline constexpr const char *kGeneralPathsSwitch = "_force_general_paths";

// Binds the switch, off, in the module being initialised.
inline void add_general_paths_switch(py::module_ &m) { m.attr(kGeneralPathsSwitch) = py::bool_(false); }

// Whether this module's switch is set right now.
inline bool general_paths_forced() { return truthy(ns(kGeneralPathsSwitch)); }

// What a gate's pass `run()` gives (a std::optional), or nothing when it
// raises an ordinary Python exception (Exception and its subclasses;
// KeyboardInterrupt and the like pass through): the gate declines, and the
// general path meets the failure, or not, in its own order and with its own
// exception. For passes that write only into what they make.
template <typename Pass>
auto or_decline(Pass &&run) -> decltype(run()) {
    try {
        return run();
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return std::nullopt;
    }
}

}  // namespace kestro
