// Reading the cells of an object array that hold Python numbers, booleans
// or missing scalars, by their type alone, with no Python call per cell; and
// the key that tells such numbers apart by value, as Python's == does.
//
// A kernel over an object column of numbers (what `to_numpy(dtype=object)`
// of a numeric or nullable frame gives) reads each cell with one
// NumberCellReader: an exact bool, an exact int that fits int64 and an exact
// float come out with their value; None, pd.NA and pd.NaT come out as what
// they are. Anything else (an int beyond 64 bits, a subclass, a Decimal, a
// numpy scalar, numpy's own NaT, a text) is kOther: such a cell needs Python,
// and the kernel sends the column to its general route.
//
// pandas' NA and NaT types are told by name and module the first time they
// are met (common/markers), then by their type's address for the rest of the
// reader's life; the reader holds a reference to each type it remembers.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/markers.hpp"

namespace kestro {
namespace py = pybind11;

enum class NumberCellKind : std::uint8_t {
    kOther,     // needs Python: the column takes its general route
    kBool,      // exact bool; `integer` holds 0 or 1
    kInt,       // exact int within int64; `integer` holds it
    kFloat,     // exact float, NaN included; `real` holds it
    kNone,      // None
    kPandasNA,  // pd.NA
    kNaT,       // pd.NaT
};

struct NumberCell {
    NumberCellKind kind = NumberCellKind::kOther;
    std::int64_t integer = 0;
    double real = 0.0;
};

// A number by its value. A value a double holds exactly (every float, every
// bool, most ints) is keyed by the bits of that double, zeros as +0.0; an
// int64 no double holds (beyond 2^53 in magnitude) by its own bits. Two
// numbers are equal exactly when their keys are: an int no double holds
// equals no float.
struct NumberKey {
    std::uint64_t bits = 0;
    bool wide = false;  // `bits` are an int64 no double holds

    bool operator==(const NumberKey &other) const { return bits == other.bits && wide == other.wide; }

    // `value` must not be NaN.
    static NumberKey of_double(double value) {
        NumberKey key;
        if (value != 0.0) {
            std::memcpy(&key.bits, &value, sizeof value);
        }
        return key;
    }
    static NumberKey of_int(std::int64_t value) {
        const double nearest = static_cast<double>(value);
        // 2^63, the double nearest INT64_MAX, is no int64.
        if (nearest < 9223372036854775808.0 && static_cast<std::int64_t>(nearest) == value) {
            return of_double(nearest);
        }
        NumberKey key;
        key.bits = static_cast<std::uint64_t>(value);
        key.wide = true;
        return key;
    }

    double as_double() const {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::int64_t as_int() const { return static_cast<std::int64_t>(bits); }
    // The bits the table hashes: the two kinds of key apart.
    std::uint64_t hash_bits() const { return wide ? ~bits : bits; }
};

class NumberCellReader {
public:
    // `cell` must be a live object (not an empty slot). Runs no Python code.
    NumberCell read(PyObject *cell) {
        NumberCell out;
        PyTypeObject *type = Py_TYPE(cell);
        if (type == &PyFloat_Type) {
            out.kind = NumberCellKind::kFloat;
            out.real = PyFloat_AS_DOUBLE(cell);
        } else if (type == &PyBool_Type) {
            out.kind = NumberCellKind::kBool;
            out.integer = cell == Py_True ? 1 : 0;
        } else if (type == &PyLong_Type) {
            int overflow = 0;
            const long long value = PyLong_AsLongLongAndOverflow(cell, &overflow);
            if (overflow == 0) {  // an exact int cannot fail otherwise
                out.kind = NumberCellKind::kInt;
                out.integer = static_cast<std::int64_t>(value);
            }
        } else if (cell == Py_None) {
            out.kind = NumberCellKind::kNone;
        } else if (reinterpret_cast<PyObject *>(type) == na_type_.ptr()) {
            out.kind = NumberCellKind::kPandasNA;
        } else if (reinterpret_cast<PyObject *>(type) == nat_type_.ptr()) {
            out.kind = NumberCellKind::kNaT;
        } else if (!na_type_ && is_pandas_na(cell)) {
            na_type_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(type));
            out.kind = NumberCellKind::kPandasNA;
        } else if (!nat_type_ && std::string_view(type->tp_name) == "NaTType" &&
                   is_missing_scalar(cell)) {
            nat_type_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(type));
            out.kind = NumberCellKind::kNaT;
        }
        return out;
    }

private:
    py::object na_type_;   // pandas' NAType once met
    py::object nat_type_;  // pandas' NaTType once met
};

}  // namespace kestro
