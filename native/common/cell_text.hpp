// The text form of a table cell: what str() gives for the cell as the Python
// object that `array.astype(object)` (and so `Series.apply(str)`) hands out.
//
// int64 cells read as Python ints ("12"), float cells as Python floats
// ("1.0", "nan", "1e+20", "0.10000000149011612" for float32 0.1), bool cells
// as "True"/"False", object cells as str() of the object. The text is built
// from the array's memory without creating a Python object per cell, except
// where an object's own __str__ has to run.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "common/array_walk.hpp"

namespace kestro {
namespace py = pybind11;

// Appends float.__repr__(value) ("1.0", "-0.5", "nan", "inf", "1e+20").
void append_double_text(double value, std::string &out);

// Appends str(value) encoded as UTF-8. A null pointer reads as None, as numpy
// reads an empty slot of an object array. Throws py::error_already_set when
// __str__ fails or the text has no UTF-8 form (a lone surrogate raises
// UnicodeEncodeError).
void append_object_text(PyObject *value, std::string &out);

// A one-dimensional numpy array read in place, cell by cell. The array is
// never written to; any strides and alignment are accepted.
class CellTextColumn {
   public:
    // Whether `array` is a one-dimensional numpy array of a dtype read here:
    // bool, the sized integers, float16/32/64 (either byte order) and object.
    // Other dtypes (datetime, complex, bytes, long double, ...) are for the
    // caller to turn into objects first, e.g. with Series.astype(object).
    static bool readable(const py::handle &array);

    // Raises TypeError for anything readable() refuses.
    explicit CellTextColumn(const py::object &array);

    py::ssize_t size() const { return size_; }

    // Appends the text of cell `i` to `out`. Throws IndexError outside
    // [0, size()) and py::error_already_set as append_object_text does.
    void append(py::ssize_t i, std::string &out) const;

    // The text of cell `i` as a Python str (str(cell)).
    py::str text(py::ssize_t i) const;

   private:
    // Whether cells of this type are read here (classify_dtype decides how).
    static bool read_here(const CellType &type);

    const char *cell(py::ssize_t i) const;
    void append_number(const char *p, std::string &out) const;

    py::object array_;  // keeps the memory alive
    const char *data_ = nullptr;
    py::ssize_t size_ = 0;
    py::ssize_t stride_ = 0;
    CellType type_;
};

}  // namespace kestro
