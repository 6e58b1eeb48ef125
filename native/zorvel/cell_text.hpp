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

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/array/column_view.hpp"

namespace kestro::zorvel {
namespace py = pybind11;

// --- integer texts -----------------------------------------------------------------

// Decimal digits of 0..99, two characters each.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the 8 digits of v < 10^8, leading zeros included: the four pairs
// come from two independent halves, not from one chain of divisions.
inline void write_8_digits(std::uint32_t v, char *at) {
    const std::uint32_t high = v / 10000, low = v % 10000;
    std::memcpy(at, kDigitPairs + 2 * (high / 100), 2);
    std::memcpy(at + 2, kDigitPairs + 2 * (high % 100), 2);
    std::memcpy(at + 4, kDigitPairs + 2 * (low / 100), 2);
    std::memcpy(at + 6, kDigitPairs + 2 * (low % 100), 2);
}

// Writes the digits of v < 10^8 without leading zeros; returns the end.
inline char *write_short_digits(std::uint32_t v, char *at) {
    int n = 1;
    for (std::uint32_t bound = 10; n < 8 && v >= bound; bound *= 10) {
        ++n;
    }
    char *end = at + n;
    char *p = end;
    for (; v >= 100; v /= 100) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
    }
    if (v >= 10) {
        std::memcpy(p - 2, kDigitPairs + 2 * v, 2);
    } else {
        p[-1] = static_cast<char>('0' + v);
    }
    return end;
}

// Writes str(value) of a Python int holding an int64 (at most 20
// characters); returns the end. The same text std::to_chars gives, in fewer
// dependent steps.
inline char *write_int64(std::int64_t value, char *at) {
    std::uint64_t v = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *at++ = '-';
        v = 0 - v;
    }
    constexpr std::uint64_t kE8 = 100000000;
    if (v < kE8) {
        return write_short_digits(static_cast<std::uint32_t>(v), at);
    }
    const std::uint64_t high = v / kE8;  // below 2^63 / 10^8 < 10^11
    const auto low = static_cast<std::uint32_t>(v % kE8);
    if (high < kE8) {
        at = write_short_digits(static_cast<std::uint32_t>(high), at);
    } else {
        at = write_short_digits(static_cast<std::uint32_t>(high / kE8), at);
        write_8_digits(static_cast<std::uint32_t>(high % kE8), at);
        at += 8;
    }
    write_8_digits(low, at);
    return at + 8;
}

// --- cell texts --------------------------------------------------------------------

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

}  // namespace kestro::zorvel
