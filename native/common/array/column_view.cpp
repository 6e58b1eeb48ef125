/*
 * Turns a numpy array into a view of its cells without keeping a reference to it. typed_column
 * accepts a one-dimensional array, and typed_matrix accepts a two-dimensional one or, on request,
 * a one-dimensional one read as one column. Both record the data pointer, extents, byte strides
 * and the CellType from classify_dtype. object_column and object_matrix build on these and keep
 * only object-dtype views.
 */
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
    // An empty array may have no buffer, so a null pointer is refused only when there are cells to
    // read.
    if (view.size > 0 && view.data == nullptr) {
        throw py::value_error("array has no data buffer");
    }
    return view;
}

std::optional<ObjectColumnView> object_column(const py::handle &value) {
    const auto view = typed_column(value);
    // A non-array, a wrong number of dimensions or a non-object dtype all give nullopt, while the
    // ValueError from typed_column passes through.
    if (!view || !view->holds_objects()) {
        return std::nullopt;
    }
    return view->objects();
}

std::optional<TypedMatrixView> typed_matrix(const py::handle &value, OneDimensional one) {
    if (!py::isinstance<py::array>(value)) {
        return std::nullopt;
    }
    const auto array = py::reinterpret_borrow<py::array>(value);
    const bool as_column = array.ndim() == 1 && one == OneDimensional::kAsColumn;
    if (array.ndim() != 2 && !as_column) {
        return std::nullopt;
    }
    TypedMatrixView view;
    view.data = static_cast<const char *>(array.data());
    view.rows = array.shape(0);
    view.columns = as_column ? 1 : array.shape(1);
    view.row_stride = array.strides(0);
    // The single column is never stepped across, so a zero stride makes column(0) start at data.
    view.column_stride = as_column ? 0 : array.strides(1);
    view.type = classify_dtype(array.dtype());
    // A shape of (0,5) or (5,0) holds no cells and may come with a null buffer.
    if (view.rows > 0 && view.columns > 0 && view.data == nullptr) {
        throw py::value_error("array has no data buffer");
    }
    return view;
}

std::optional<ObjectMatrixView> object_matrix(const py::handle &value, OneDimensional one) {
    const auto view = typed_matrix(value, one);
    if (!view || !view->holds_objects()) {
        return std::nullopt;
    }
    return view->objects();
}

}  // namespace kestro
