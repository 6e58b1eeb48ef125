#include "zorvel/cell_text.hpp"

#include "common/array/arrays.hpp"
#include "common/py/errors.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace kestro::zorvel {
namespace {

// Appends str() of an integer: a signed one through write_int64 (kept out of
// line: one copy of the writer serves every signed width), an unsigned one
// (up to 2^64 - 1, beyond int64) through std::to_chars.
[[gnu::noinline]] void append_integer(std::int64_t value, std::string &out) {
    char buffer[24];
    out.append(buffer, write_int64(value, buffer));
}
void append_integer(std::uint64_t value, std::string &out) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void append_str_utf8(PyObject *text, std::string &out) {
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (!utf8) {
        throw py::error_already_set();
    }
    out.append(utf8, static_cast<std::size_t>(size));
}

}  // namespace

void append_double_text(double value, std::string &out) {
    // Exactly float.__repr__: the shortest digits that round-trip, laid out
    // in fixed notation with ".0" on integral values, or in exponent notation
    // when the decimal point falls outside [1e-4, 1e16). std::to_chars gives
    // the same shortest digits without allocating per cell.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }
    char buffer[64];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // buffer holds [-]d[.ddd]e(+|-)xx
    const char *p = buffer;
    const char *end = written.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[32];
    int count = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') {
            digits[count++] = *p;
        }
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    const int point = exponent + 1;  // digits are 0.d1d2... times 10^point
    if (point <= -4 || point > 16) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits + 1, count - 1);
        }
        char tail[16];
        std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += tail;
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out.append(digits, count);
    } else if (point >= count) {
        out.append(digits, count);
        out.append(static_cast<size_t>(point - count), '0');
        out += ".0";
    } else {
        out.append(digits, point);
        out.push_back('.');
        out.append(digits + point, count - point);
    }
}

void append_object_text(PyObject *value, std::string &out) {
    if (!value || value == Py_None) {
        out += "None";
        return;
    }
    if (PyUnicode_CheckExact(value)) {
        append_str_utf8(value, out);
        return;
    }
    // The common scalar types get their text directly; for these str() is
    // known and runs no user code.
    if (PyBool_Check(value)) {
        out += value == Py_True ? "True" : "False";
        return;
    }
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (!overflow) {
            append_integer(static_cast<std::int64_t>(v), out);
            return;
        }
        // Wider than 64 bits: str() below.
    } else if (PyFloat_CheckExact(value)) {
        append_double_text(PyFloat_AS_DOUBLE(value), out);
        return;
    }
    // __str__ may run arbitrary code, even code that replaces the cell this
    // object came from: hold our own reference while it runs.
    py::object keep = py::reinterpret_borrow<py::object>(value);
    py::object text = checked(PyObject_Str(keep.ptr()));
    append_str_utf8(text.ptr(), out);
}

bool CellTextColumn::read_here(const CellType &type) {
    return type.readable() && !type.is_long_double();
}

bool CellTextColumn::readable(const py::handle &array) {
    const auto cells = typed_column(array);
    return cells && read_here(cells->type);
}

CellTextColumn::CellTextColumn(const py::object &array) {
    const auto cells = typed_column(array);
    if (!cells || !read_here(cells->type)) {
        throw py::type_error("cell texts are read from one-dimensional numpy arrays of bool, "
                             "integer, float16/32/64 or object dtype; got " +
                             std::string(py::repr(py::type::of(array))));
    }
    array_ = array;
    cells_ = *cells;
}

const char *CellTextColumn::cell(py::ssize_t i) const {
    if (i < 0 || i >= cells_.size) {
        throw py::index_error("cell " + std::to_string(i) + " outside a column of " +
                              std::to_string(cells_.size));
    }
    return cells_.cell(i);
}

void CellTextColumn::append_number(const char *p, std::string &out) const {
    const CellType &type = cells_.type;
    const bool swapped = type.swapped;
    switch (type.family) {
        case CellFamily::Bool:
            out += load_cell<std::uint8_t>(p) ? "True" : "False";
            return;
        case CellFamily::Signed:
            switch (type.itemsize) {
                case 1: return append_integer(std::int64_t{load_cell<std::int8_t>(p)}, out);
                case 2: return append_integer(std::int64_t{read_cell<std::int16_t>(p, swapped)}, out);
                case 4: return append_integer(std::int64_t{read_cell<std::int32_t>(p, swapped)}, out);
                default: return append_integer(read_cell<std::int64_t>(p, swapped), out);
            }
        case CellFamily::Unsigned:
            switch (type.itemsize) {
                case 1: return append_integer(std::uint64_t{load_cell<std::uint8_t>(p)}, out);
                case 2: return append_integer(std::uint64_t{read_cell<std::uint16_t>(p, swapped)}, out);
                case 4: return append_integer(std::uint64_t{read_cell<std::uint32_t>(p, swapped)}, out);
                default: return append_integer(read_cell<std::uint64_t>(p, swapped), out);
            }
        case CellFamily::Float:
            // float32 cells print as the Python float they widen to.
            return append_double_text(read_float(p, type), out);
        case CellFamily::Object:
        case CellFamily::Other:
            break;
    }
}

void CellTextColumn::append(py::ssize_t i, std::string &out) const {
    const char *p = cell(i);
    if (cells_.holds_objects()) {
        append_object_text(peek_object_cell(p), out);  // holds it before running Python code
    } else {
        append_number(p, out);
    }
}

GilFreeTexts::GilFreeTexts(const CellTextColumn &column) : column_(column) {
    if (column.holds_objects()) {
        spans_.resize(static_cast<std::size_t>(column.size()), Span{nullptr, 0, 0});
    }
}

GilFreeTexts::~GilFreeTexts() = default;

void GilFreeTexts::gather(py::ssize_t i) {
    if (!column_.holds_objects()) {
        return;
    }
    py::object value = column_.object_at(i);
    Span &span = spans_[static_cast<std::size_t>(i)];
    if (PyUnicode_CheckExact(value.ptr())) {
        Py_ssize_t size = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
        if (!utf8) {
            throw py::error_already_set();
        }
        // The buffer lives as long as the str, which is kept alive here even
        // if the array's cell is replaced meanwhile.
        held_.push_back(std::move(value));
        span = Span{utf8, 0, static_cast<std::size_t>(size)};
        return;
    }
    const std::size_t start = arena_.size();
    append_object_text(value.ptr(), arena_);
    span = Span{nullptr, start, arena_.size() - start};
}

}  // namespace kestro::zorvel
