#include "exportable/all_missing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "common/arrays.hpp"

namespace kestro::exportable {
namespace {

// ---- Reading one cell as a double -------------------------------------------

template <typename T>
double read_as_double(const char *p) {
    return static_cast<double>(load_cell<T>(p));
}

double read_half(const char *p) { return half_to_double(load_cell<std::uint16_t>(p)); }

double read_bool(const char *p) { return *p ? 1.0 : 0.0; }

using Reader = double (*)(const char *);

Reader reader_for(char kind, py::ssize_t size) {
    switch (kind) {
        case 'f':
            return size == 8 ? &read_as_double<double>
                   : size == 4 ? &read_as_double<float>
                   : size == 2 ? &read_half
                               : nullptr;
        case 'i':
            return size == 8 ? &read_as_double<std::int64_t>
                   : size == 4 ? &read_as_double<std::int32_t>
                   : size == 2 ? &read_as_double<std::int16_t>
                   : size == 1 ? &read_as_double<std::int8_t>
                               : nullptr;
        case 'u':
            return size == 8 ? &read_as_double<std::uint64_t>
                   : size == 4 ? &read_as_double<std::uint32_t>
                   : size == 2 ? &read_as_double<std::uint16_t>
                   : size == 1 ? &read_as_double<std::uint8_t>
                               : nullptr;
        case 'b':
            return size == 1 ? &read_bool : nullptr;
        default:
            return nullptr;
    }
}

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

bool all_cells_missing_supported(const py::array &column) {
    return column.ndim() == 1 && has_native_byte_order(column.dtype()) &&
           reader_for(column.dtype().kind(), column.itemsize()) != nullptr;
}

bool all_cells_missing(const py::array &column, const std::vector<double> &markers) {
    const Reader read = reader_for(column.dtype().kind(), column.itemsize());
    const char *data = static_cast<const char *>(column.data());
    const py::ssize_t n = column.shape(0);
    const py::ssize_t stride = column.strides(0);
    if (n < kReleaseGilFrom) {
        return scan(data, n, stride, markers, read);
    }
    py::gil_scoped_release release;
    // The float64 column, the common case, reads without the indirect call.
    if (read == &read_as_double<double>) {
        return scan(data, n, stride, markers, [](const char *p) { return load_cell<double>(p); });
    }
    return scan(data, n, stride, markers, read);
}

}  // namespace kestro::exportable

namespace kestro::exportable {

bool all_object_cells_missing(const py::array &column, const std::vector<double> &markers,
                              const std::function<bool(PyObject *)> &other_cell) {
    const char *data = static_cast<const char *>(column.data());
    const py::ssize_t n = column.shape(0);
    const py::ssize_t stride = column.strides(0);
    bool all = true;
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *cell = load_cell<PyObject *>(data + i * stride);
        if (!cell) {
            cell = Py_None;  // an uninitialised slot reads as None, as numpy shows it
        }
        const std::optional<double> value = exact_number(cell);
        bool missing;
        if (value) {
            missing = std::isnan(*value) || is_marker(*value, markers);
        } else {
            py::object keep = py::reinterpret_borrow<py::object>(cell);
            missing = other_cell(cell);
        }
        all = all && missing;
    }
    return all;
}

}  // namespace kestro::exportable
