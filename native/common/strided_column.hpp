// A one-dimensional numpy array read in place: its data pointer, length and
// stride, taken once so that loops can walk the cells without Python calls.
#pragma once

#include <pybind11/numpy.h>

#include <optional>

#include "common/arrays.hpp"

namespace kestro {
namespace py = pybind11;

struct StridedColumn {
    const char *data = nullptr;
    py::ssize_t size = 0;
    py::ssize_t stride = 0;

    // Cell `i` as a T; cells of strided or packed arrays may be unaligned.
    template <typename T>
    T at(py::ssize_t i) const {
        return load_cell<T>(data + i * stride);
    }
};

// The layout of `value` when it is a one-dimensional numpy array whose dtype
// `accept` approves (called with the dtype); nothing otherwise.
template <typename Accept>
std::optional<StridedColumn> strided_column(const py::handle &value, Accept &&accept) {
    if (!py::isinstance<py::array>(value)) {
        return std::nullopt;
    }
    py::array array = py::reinterpret_borrow<py::array>(value);
    if (array.ndim() != 1 || !accept(array.dtype())) {
        return std::nullopt;
    }
    StridedColumn column;
    column.size = array.shape(0);
    column.stride = array.strides(0);
    column.data = static_cast<const char *>(array.data());
    if (column.size > 0 && column.data == nullptr) {
        throw py::value_error("array has no data buffer");
    }
    return column;
}

}  // namespace kestro
