// The object cells of a column that compress_str_column rewrites in place:
// their text forms, as numpy's astype(str) gives them, and the stores.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/markers.hpp"
#include "common/number_cells.hpp"
#include "common/py/errors.hpp"
#include "common/text/text_kernels.hpp"

#include <optional>
#include <utility>

namespace kestro::quendry {
namespace py = pybind11;

// `text` without its trailing NULs.
inline py::object trimmed(py::object text) {
    const CodePoints points(text.ptr());
    const Py_ssize_t n = length_without_trailing_nuls(points);
    if (n == points.length) {
        return text;
    }
    return checked(PyUnicode_Substring(text.ptr(), 0, n));
}

// The text form of an object cell, as numpy's astype(str) gives it.
inline py::object object_text(const py::object &cell) {
    if (PyUnicode_CheckExact(cell.ptr())) {
        return trimmed(cell);
    }
    PyObject *value = cell.ptr();
    return trimmed(checked(PyBytes_Check(value) ? PyUnicode_DecodeASCII(PyBytes_AS_STRING(value),
                                                                        PyBytes_GET_SIZE(value), nullptr)
                                                : PyObject_Str(value)));
}

inline void require_writeable(const py::array &array) {
    if (!array.writeable()) {
        throw py::value_error("assignment destination is read-only");
    }
}

// Object columns, read and written in place in one pass. `general_paths`:
// the calling module's general paths are forced (read once, when the column
// is taken), and every fast path of the row loop declines.
class ObjectCells {
   public:
    ObjectCells(const py::array &array, const ObjectColumnView &column, py::object isnull, bool general_paths)
        : array_(array), column_(column), isnull_(std::move(isnull)), general_paths_(general_paths) {}

    bool is_null(py::ssize_t i) {
        PyObject *value = at(i);
        if (PyUnicode_CheckExact(value)) {
            return false;
        }
        if (const auto missing = try_missing_scalar_by_type(value)) {
            return *missing;
        }
        const py::object cell = column_.hold(i);  // the null test may run its code
        return is_null_cell(cell.ptr(), isnull_);
    }
    // Whether `cell` (a live object) is pd.NA or pd.NaT, told by its type's
    // address once a cell of that type has been met; runs no Python code.
    bool is_missing_scalar_cell(PyObject *cell) {
        const NumberCellKind kind = numbers_.read(cell).kind;
        return kind == NumberCellKind::kPandasNA || kind == NumberCellKind::kNaT;
    }
    PyObject *text(py::ssize_t i) {
        py::object cell = column_.hold(i);
        if (PyUnicode_CheckExact(cell.ptr())) {
            const Py_ssize_t n = PyUnicode_GET_LENGTH(cell.ptr());
            if (n == 0 || PyUnicode_READ_CHAR(cell.ptr(), n - 1) != 0) {
                // A text is its own text form; held while the row is worked
                // on, since a marker's own equality test may rewrite the cell.
                current_ = std::move(cell);
                return current_.ptr();
            }
        }
        current_ = object_text(cell);
        return current_.ptr();
    }
    void store(py::ssize_t i, PyObject *value) {
        require_writeable(array_);
        if (at(i) != value) {
            // The array is writeable (checked above): its cells are ours to set.
            store_object_cell(const_cast<char *>(column_.cell(i)),
                              py::reinterpret_borrow<py::object>(value));
        }
    }
    py::object result() const { return array_; }
    const py::array &array() const { return array_; }
    const ObjectColumnView &column() const { return column_; }
    // The object in cell i, borrowed (usable only while no Python code
    // runs); an empty slot reads as None.
    PyObject *at(py::ssize_t i) const {
        PyObject *value = column_.peek(i);
        return value ? value : Py_None;
    }

   private:
    // The null test of a pd.NA or pd.NaT cell, told by its type without a
    // Python call; declines for other cells and when the general paths are
    // forced, and the shared null test answers.
    std::optional<bool> try_missing_scalar_by_type(PyObject *value) {
        if (general_paths_ || !is_missing_scalar_cell(value)) {
            return std::nullopt;
        }
        return true;
    }

    py::array array_;
    ObjectColumnView column_;
    py::object isnull_;
    bool general_paths_;
    NumberCellReader numbers_;  // holds the missing scalars' types it met
    py::object current_;
};

}  // namespace kestro::quendry
