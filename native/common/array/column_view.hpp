// Reading a one-dimensional numpy array in place: the one place that decides
// whether a value is a column the native kernels read, and where its cells
// lie.
//
// A view is the layout of a column (its first cell, the number of cells, the
// bytes from one cell to the next), read once while the GIL is held. It holds
// no reference to the array: it may be copied and read on any thread, and the
// caller keeps the array alive for as long as the view is used. Kernels keep
// their own loops over the cells; they take the pointer, the stride and the
// kind of cell from here.
//
//   - ObjectColumnView: a column of object dtype. Its cells are read with
//     peek (borrowed, usable only while no Python code runs) and hold (a
//     strong reference, kept across anything that may run Python code); see
//     "reading object cells" in array_walk.hpp.
//   - TypedColumnView: a column of any dtype, with the CellType that
//     classify_dtype gives it, which tells how its cells are read.
//
// What is checked: the value is a numpy array (subclasses included) of one
// dimension and, for the object view, of object dtype. A value that fails
// this gives no view (std::nullopt) and the caller takes its own road, or
// raises its own error. An array that claims cells but has no data buffer
// (something posing as an array) raises ValueError.
#pragma once

#include <pybind11/numpy.h>

#include <optional>

#include "common/array/array_walk.hpp"

namespace kestro {
namespace py = pybind11;

// `size` cells, `stride` bytes apart, the first at `data`.
struct ColumnCells {
    const char *data = nullptr;
    py::ssize_t size = 0;
    py::ssize_t stride = 0;

    const char *cell(py::ssize_t i) const { return data + i * stride; }
    // Cell `i` as a T, in this machine's byte order; cells of strided or
    // packed arrays may be unaligned.
    template <typename T>
    T at(py::ssize_t i) const {
        return load_cell<T>(cell(i));
    }
};

// A column of object dtype.
struct ObjectColumnView : ColumnCells {
    // The pointer in cell `i`, borrowed (peek_object_cell); null for an
    // empty slot.
    PyObject *peek(py::ssize_t i) const { return peek_object_cell(cell(i)); }
    // The object in cell `i`, held (hold_object_cell); an empty slot reads
    // as None.
    py::object hold(py::ssize_t i) const { return hold_object_cell(cell(i)); }
};

// A column of any dtype, and how its cells are read.
struct TypedColumnView : ColumnCells {
    CellType type;

    bool holds_objects() const { return type.family == CellFamily::Object; }
    // The same cells read as objects; for a column that holds_objects().
    ObjectColumnView objects() const { return ObjectColumnView{*this}; }
};

// The view of `value` when it is a one-dimensional numpy array of any dtype.
std::optional<TypedColumnView> typed_column(const py::handle &value);

// The view of `value` when it is a one-dimensional numpy array of objects.
std::optional<ObjectColumnView> object_column(const py::handle &value);

// Whether `value` is a one-dimensional numpy array of objects.
inline bool is_object_column(const py::handle &value) { return object_column(value).has_value(); }

}  // namespace kestro
