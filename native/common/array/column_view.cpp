#include "common/array/column_view.hpp"

namespace kestro {

std::optional<TypedColumnView> typed_column(const py::handle &value) {
    if (!py::isinstance<py::array>(value)) {
        return std::nullopt;
    }
    const auto array = py::reinterpret_borrow<py::array>(value);
    if (array.ndim() != 1) {
        return std::nullopt;
    }
    TypedColumnView view;
    view.data = static_cast<const char *>(array.data());
    view.size = array.shape(0);
    view.stride = array.strides(0);
    view.type = classify_dtype(array.dtype());
    if (view.size > 0 && view.data == nullptr) {
        throw py::value_error("array has no data buffer");
    }
    return view;
}

std::optional<ObjectColumnView> object_column(const py::handle &value) {
    const auto view = typed_column(value);
    if (!view || !view->holds_objects()) {
        return std::nullopt;
    }
    return view->objects();
}

}  // namespace kestro
