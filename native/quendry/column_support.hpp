// Helpers shared by the column conversions, the string compression and the
// FCplus column, dataset and detector tests: call-time lookups in the
// module's namespace.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/markers.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/namespace.hpp"
#include "common/text/text_compare.hpp"
#include "quendry/masks.hpp"
#include "quendry/quendry.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kestro::quendry {
namespace py = pybind11;

inline py::object numpy() { return ns("np"); }
inline py::object pandas() { return ns("pd"); }
// FCplus.<name>, looked up through the class at call time.
inline py::object fcplus(const char *name) { return ns("FCplus").attr(name); }

// setValueOrDefault(markers, global_missing_values_reference_list).
py::object resolve_markers(const py::object &markers);

// numpy_whatis(column, markers) taken apart into exactly two values, as the
// statement `a, b = numpy_whatis(column, markers)` does.
std::array<py::object, 2> whatis_pair(const py::object &column, const py::object &markers);

}  // namespace kestro::quendry
