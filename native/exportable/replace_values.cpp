// The replacement both replace steps hand their cells to: the module's
// numpy_replace_values (quendry's, bound here at import), looked up by name
// at each call. Its native pass over object matrices lives with it in
// quendry.
#include "exportable/exportable.hpp"

#include "common/py/accepted_input.hpp"

namespace kestro::exportable {

py::object replace_values(const py::object &X, const py::object &filling,
                          const py::object &references, bool invert) {
    return ns("numpy_replace_values")(X, py::arg("filling_value") = filling,
                                      py::arg("reference_values_list") = references,
                                      py::arg("invert_flag") = invert);
}

void accept_replaced(const py::object &X, const py::object &references, const char *who) {
    if (references.is_none() || !truthy(references)) {
        return;
    }
    const py::tuple shape(X.attr("shape"));
    if (shape.size() == 2 && !truthy(shape[1])) {
        return;
    }
    accept_input(X, who, SparseInput::kRefused, FrameInput::kRefused);
}

}  // namespace kestro::exportable
