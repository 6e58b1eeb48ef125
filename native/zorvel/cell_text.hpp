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
#include <vector>

#include "common/array/column_view.hpp"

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

    py::ssize_t size() const { return cells_.size; }

    // Appends the text of cell `i` to `out`. Throws IndexError outside
    // [0, size()) and py::error_already_set as append_object_text does.
    void append(py::ssize_t i, std::string &out) const;

    // The text of cell `i` as a Python str (str(cell)).
    py::str text(py::ssize_t i) const;

    // Whether the cells are Python objects (append then runs Python code);
    // cells of every other dtype are laid out without touching Python.
    bool holds_objects() const { return cells_.holds_objects(); }

    // The object in cell `i` of an object column, held (an empty slot reads
    // as None).
    py::object object_at(py::ssize_t i) const { return hold_object_cell(cell(i)); }

   private:
    // Whether cells of this type are read here (classify_dtype decides how).
    static bool read_here(const CellType &type);

    const char *cell(py::ssize_t i) const;
    void append_number(const char *p, std::string &out) const;

    py::object array_;  // keeps the memory alive
    TypedColumnView cells_;
};

// The texts of a CellTextColumn readable without the GIL, so that loops over
// them can run on several threads. Numeric cells are laid out from the
// array's memory as they are read. The UTF-8 texts of object cells are
// gathered beforehand, with the GIL held, by gather(i) (in the order the
// caller wants errors of __str__ raised); the objects whose UTF-8 buffers are
// used stay referenced until the GilFreeTexts is destroyed, which must also
// happen with the GIL held.
class GilFreeTexts {
   public:
    explicit GilFreeTexts(const CellTextColumn &column);
    ~GilFreeTexts();
    GilFreeTexts(const GilFreeTexts &) = delete;
    GilFreeTexts &operator=(const GilFreeTexts &) = delete;

    // With the GIL: makes cell `i` readable by append. Throws as
    // append_object_text does. A no-op for numeric columns.
    void gather(py::ssize_t i);

    // Without the GIL: appends the text of cell `i`, gathered before when the
    // column holds objects.
    void append(py::ssize_t i, std::string &out) const {
        if (!column_.holds_objects()) {
            column_.append(i, out);
            return;
        }
        const Span &span = spans_[static_cast<std::size_t>(i)];
        out.append(span.data ? span.data : arena_.data() + span.offset, span.size);
    }

   private:
    struct Span {
        const char *data;    // a str's own UTF-8 buffer, or null: see offset
        std::size_t offset;  // where the text starts in arena_
        std::size_t size;
    };

    const CellTextColumn &column_;
    std::vector<Span> spans_;
    std::string arena_;             // texts built here (numbers, str() results)
    std::vector<py::object> held_;  // the str objects whose buffers are read
};

}  // namespace kestro
