#include "common/replace_cells.hpp"

#include "common/array_walk.hpp"

namespace kestro {

void replace_matching_cells(const py::array &X, py::array &Y,
                            const std::vector<const MarkerList *> &column_markers, bool invert,
                            const py::handle &filling) {
    const py::ssize_t rows = X.shape(0);
    const py::ssize_t columns = X.shape(1);
    const py::ssize_t row_stride = X.strides(0);
    const py::ssize_t column_stride = X.strides(1);
    const auto *source = static_cast<const char *>(X.data());
    auto *target = static_cast<PyObject **>(Y.mutable_data());
    for (py::ssize_t i = 0; i < rows; ++i) {
        const char *row = source + i * row_stride;
        for (py::ssize_t j = 0; j < columns; ++j, ++target) {
            // Held through the test: a marker lookup or the null test may
            // run the cell's own Python code, which may rewrite X. The
            // reference is the one Y keeps when the cell stays.
            py::object cell = hold_object_cell(row + j * column_stride);
            const bool replaced =
                column_markers[static_cast<std::size_t>(j)]->matches(cell.ptr()) != invert;
            PyObject *value = replaced ? filling.ptr() : cell.release().ptr();
            if (replaced) {
                Py_INCREF(value);
            }
            PyObject *old = *target;
            *target = value;
            Py_XDECREF(old);
        }
    }
}

}  // namespace kestro
