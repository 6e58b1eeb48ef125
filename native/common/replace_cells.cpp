#include "common/replace_cells.hpp"

#include "common/arrays.hpp"

namespace kestro {
namespace {

bool matches(PyObject *cell, const MarkerList &markers, const py::handle &checknull) {
    return (markers.has_null() && is_null_cell(cell, checknull)) || markers.matches_value(cell);
}

}  // namespace

void replace_matching_cells(const py::array &X, py::array &Y,
                            const std::vector<const MarkerList *> &column_markers, bool invert,
                            const py::handle &filling, const py::handle &checknull) {
    const py::ssize_t rows = X.shape(0);
    const py::ssize_t columns = X.shape(1);
    const py::ssize_t row_stride = X.strides(0);
    const py::ssize_t column_stride = X.strides(1);
    const auto *source = static_cast<const char *>(X.data());
    auto *target = static_cast<PyObject **>(Y.mutable_data());
    for (py::ssize_t i = 0; i < rows; ++i) {
        const char *row = source + i * row_stride;
        for (py::ssize_t j = 0; j < columns; ++j, ++target) {
            PyObject *cell = load_cell<PyObject *>(row + j * column_stride);
            PyObject *value =
                matches(cell, *column_markers[static_cast<std::size_t>(j)], checknull) != invert
                    ? filling.ptr()
                    : cell;
            if (value == nullptr) {
                value = Py_None;  // an unset cell of a fresh object array reads as None
            }
            Py_INCREF(value);
            PyObject *old = *target;
            *target = value;
            Py_XDECREF(old);
        }
    }
}

}  // namespace kestro
