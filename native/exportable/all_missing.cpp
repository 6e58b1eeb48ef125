#include "exportable/all_missing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace kestro::exportable {
namespace {

// ---- The scan ---------------------------------------------------------------

bool is_marker(double value, const std::vector<double> &markers) {
    return std::find(markers.begin(), markers.end(), value) != markers.end();
}


// Whether each of the `n` cells is NaN or a marker; stops at the first that
// is neither.
template <typename Read>
bool scan(const char *data, py::ssize_t n, py::ssize_t stride, const std::vector<double> &markers,
          Read read) {
    for (py::ssize_t i = 0; i < n; ++i) {
        const double value = read(data + i * stride);
        if (std::isnan(value)) {
            continue;
        }
        if (!is_marker(value, markers)) {
            return false;
        }
    }
    return true;
}

// The value of an int or float cell when a double holds it exactly.
std::optional<double> exact_number(PyObject *cell) {
    constexpr double kExactIntegers = 9007199254740992.0;  // 2**53
    if (PyFloat_Check(cell)) {
        return PyFloat_AS_DOUBLE(cell);
    }
    if (PyLong_Check(cell)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(cell, &overflow);
        if (n == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        if (!overflow && std::fabs(static_cast<double>(n)) <= kExactIntegers) {
            return static_cast<double>(n);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> exact_double(PyObject *value) { return exact_number(value); }

std::optional<TypedColumnView> numeric_cells(const py::handle &column) {
    auto cells = typed_column(column);
    if (!cells || cells->type.swapped || !reads_as_number(cells->type)) {
        return std::nullopt;
    }
    return cells;
}

bool all_cells_missing(const TypedColumnView &column, const std::vector<double> &markers) {
    const CellType type = column.type;
    const char *data = column.data;
    const py::ssize_t n = column.size;
    const py::ssize_t stride = column.stride;
    const auto read = [&type](const char *p) { return read_number(p, type); };
    WithoutGilFrom released(n);
    // The float64 column, the common case, reads without the dispatch.
    if (type.is(CellFamily::Float, 8)) {
        return scan(data, n, stride, markers, [](const char *p) { return load_cell<double>(p); });
    }
    return scan(data, n, stride, markers, read);
}

}  // namespace kestro::exportable

namespace kestro::exportable {

bool all_object_cells_missing(const ObjectColumnView &column, const std::vector<double> &markers,
                              const std::function<bool(PyObject *)> &other_cell) {
    bool all = true;
    for (py::ssize_t i = 0; i < column.size; ++i) {
        PyObject *peeked = column.peek(i);
        const std::optional<double> value = exact_number(peeked ? peeked : Py_None);
        bool missing;
        if (value) {
            missing = std::isnan(*value) || is_marker(*value, markers);
        } else {
            // Held through the interpreter's answer, which may run the
            // cell's own Python code.
            const py::object cell = column.hold(i);
            missing = other_cell(cell.ptr());
        }
        all = all && missing;
    }
    return all;
}

}  // namespace kestro::exportable
