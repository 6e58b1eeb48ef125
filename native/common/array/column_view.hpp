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
//   - TypedMatrixView and ObjectMatrixView: the same for the cells of a
//     two-dimensional array (or a one-dimensional one read as one column),
//     with the column views of its columns.
//
// What is checked: the value is a numpy array (subclasses included) of one
// dimension (two for a matrix view; one too where the caller reads it as a
// single column) and, for the object views, of object dtype. A value that fails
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

// `rows` x `columns` cells, a row `row_stride` bytes from the next and a
// column `column_stride` bytes from the next, the first at `data`.
struct MatrixCells {
    const char *data = nullptr;
    py::ssize_t rows = 0;
    py::ssize_t columns = 0;
    py::ssize_t row_stride = 0;
    py::ssize_t column_stride = 0;

    const char *cell(py::ssize_t i, py::ssize_t j) const {
        return data + i * row_stride + j * column_stride;
    }
    // The cells of column `j`.
    ColumnCells column(py::ssize_t j) const { return ColumnCells{data + j * column_stride, rows, row_stride}; }
};

// A matrix of object dtype.
struct ObjectMatrixView : MatrixCells {
    PyObject *peek(py::ssize_t i, py::ssize_t j) const { return peek_object_cell(cell(i, j)); }
    py::object hold(py::ssize_t i, py::ssize_t j) const { return hold_object_cell(cell(i, j)); }
    ObjectColumnView column(py::ssize_t j) const { return ObjectColumnView{MatrixCells::column(j)}; }
};

// A matrix of any dtype, and how its cells are read.
struct TypedMatrixView : MatrixCells {
    CellType type;

    bool holds_objects() const { return type.family == CellFamily::Object; }
    ObjectMatrixView objects() const { return ObjectMatrixView{*this}; }
    TypedColumnView column(py::ssize_t j) const { return TypedColumnView{MatrixCells::column(j), type}; }
};

// How a matrix view takes a one-dimensional array.
enum class OneDimensional {
    kRefused,   // no view
    kAsColumn,  // one column of that many rows
};

// The view of `value` when it is a two-dimensional numpy array of any dtype
// (or, with kAsColumn, a one-dimensional one).
std::optional<TypedMatrixView> typed_matrix(const py::handle &value,
                                            OneDimensional one = OneDimensional::kRefused);

// The same for a numpy array of objects.
std::optional<ObjectMatrixView> object_matrix(const py::handle &value,
                                              OneDimensional one = OneDimensional::kRefused);

// The view of `value` when it is a one-dimensional numpy array of any dtype.
std::optional<TypedColumnView> typed_column(const py::handle &value);

// The view of `value` when it is a one-dimensional numpy array of objects.
std::optional<ObjectColumnView> object_column(const py::handle &value);

}  // namespace kestro
