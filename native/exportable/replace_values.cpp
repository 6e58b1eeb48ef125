// The replacement both replace steps hand their cells to: the module's
// numpy_replace_values (quendry's, bound here at import), looked up by name
// at each call. Its native pass over object matrices lives with it in
// quendry.
#include "exportable/exportable.hpp"

namespace kestro::exportable {

py::object replace_values(const py::object &X, const py::object &filling,
                          const py::object &references, bool invert) {
    return ns("numpy_replace_values")(X, py::arg("filling_value") = filling,
                                      py::arg("reference_values_list") = references,
                                      py::arg("invert_flag") = invert);
}

}  // namespace kestro::exportable
