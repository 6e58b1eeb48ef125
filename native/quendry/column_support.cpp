/*
 * Implements the two header helpers; each looks up setValueOrDefault or numpy_whatis by name in
 * the module's namespace on every call.
 */
#include "quendry/column_support.hpp"

namespace kestro::quendry {

py::object resolve_markers(const py::object &markers) {
    return ns("setValueOrDefault")(
        markers, ns("global_missing_values_reference_list"));
}

std::array<py::object, 2> whatis_pair(const py::object &column, const py::object &markers) {
    return unpack<2>(ns("numpy_whatis")(column, markers));
}

}  // namespace kestro::quendry
