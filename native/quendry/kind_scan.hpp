// Column kinds: classifying the sorted distinct values of a column and
// deciding the column's kind from what was found.
//
// The vocabulary is the strings of kKindNames. A distinct value is classified
// as: a text ("char_str", or "int_str" when int() accepts it and it has no
// ".", or "float_str" when float() accepts it and it has a "."); a float
// ("float_int_num" when integral, else "float_num"); an integer of numpy or of
// numbers.Integral ("int_num"); a boolean (Python bool, numpy bool_, or a type
// whose text contains "bool") as "boolean"; anything else "Unknown". A text
// that is empty or one non-alphanumeric character, met after a numeric value,
// is a new missing-value marker and ends the scan.
//
// What runs natively: object arrays (texts through number_text.hpp, floats,
// ints and bools by their C types), and float64, integer and bool arrays read
// from their buffers; fixed-width text arrays are scanned as objects. Other
// dtypes and value types are classified through Python attribute and
// isinstance calls, one per distinct value. When the caller passes its own
// int/float text tests (callables), they are called instead of the native
// grammar. Errors of those calls come out as py::error_already_set.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kestro::quendry {
namespace py = pybind11;

// Counter keys in their order; Kind values index them.
enum Kind : int {
    kMissing, kCharStr, kDateStr, kIntStr, kFloatStr, kFloatNum, kFloatIntNum, kIntNum, kBoolean,
    kUnknown, kKindCount
};
inline constexpr const char *kKindNames[kKindCount] = {
    "missing", "char_str", "date_str", "int_str", "float_str",
    "float_num", "float_int_num", "int_num", "boolean", "Unknown"};

// The types the classification tests against, as the caller's namespace
// binds them at the moment of the call, and the text tests to use (None:
// the native grammar).
struct KindTests {
    py::object numpy_integer;     // numpy.integer
    py::object numbers_integral;  // numbers.Integral
    py::object numpy_bool;        // numpy.bool_
    py::object isint;             // callable or None
    py::object isfloat;           // callable or None
};

struct KindScan {
    Kind running = kUnknown;  // the kind of the column as the scan leaves it
    std::array<std::int64_t, kKindCount> count{};     // distinct values per kind
    std::array<std::int64_t, kKindCount> weighted{};  // rows per kind
    py::ssize_t new_marker = -1;                      // position of the new marker, if any
    std::vector<py::ssize_t> plain_texts;  // positions of the plain texts of a numeric-text column
    bool found_int_str = false;
    bool found_float_str = false;
};

// Scans `values` (one-dimensional, distinct, ascending) weighted by `counts`
// (one integer per value). The arrays are only read.
KindScan scan_kinds(const py::array &values, const py::array &counts, const KindTests &tests);

// The kind decided from the kinds found (the "missing" count is rows, the
// others distinct values). `keep_plain_texts` is set when the plain texts
// of a numeric-text column are to be reported as markers.
Kind decide_kind(const KindScan &scan, bool &keep_plain_texts);

}  // namespace kestro::quendry
