// The first steps of numpy_whatis on an object column of Python numbers,
// worked out in one native pass: which rows the known markers mark, the
// markers found, and the distinct values of the other rows with their
// counts, as numpy_compute_missing_indicator and get_unique_values(...,
// return_counts=True) give them on such a column.
//
// The cells read (common/number_cells.hpp): exact bool, int within int64 and
// float, and the missing cells None, NaN, pd.NA and pd.NaT (an empty slot
// reads as None). The markers read: exact str, which never equals such a
// cell; exact bool, int within int64 and float, which match the cells equal
// to them (1 matches 1, 1.0 and True); and null markers (None, NaN, pd.NA,
// NaT, numpy's NaT), each of which matches every missing cell.
//
// numpy.unique sorts an object array with Python's `<` and keeps, of each
// run of equal values, the one its sort leaves first. The answer is the
// sort's own choice wherever values cannot be ordered or equal values can be
// told apart, so the pass declines (std::nullopt: the caller takes the
// general way, which answers as before) when
//   - a missing cell stays among the values (no null marker in the list):
//     NaN, and pd.NA sorted as NaN, compare false with everything, so where
//     they land decides which equal values end up side by side; None and
//     NaT cannot be ordered against numbers at all, and the warning of the
//     text fallback names the first pair the sort happened to compare;
//   - equal values differ in type (1, 1.0 and True): which one stands for
//     them, and so the kind found, depends on the sort;
//   - the two zeros, 0.0 and -0.0, are met and the caller hands the
//     distinct values on (BothZeros::kDecline): which zero stands for them
//     depends on the sort. Both are floats, so a caller that reads only
//     their kinds, counts and order (kOneValue) gets the same answer
//     whichever stands, and the pass counts them as one value;
//   - a cell or marker is of any other kind (a text cell, an int beyond
//     64 bits, a subclass, a numpy scalar, a Decimal, ...);
//   - only the first marker found counts (stop_at_one) and the list holds a
//     number marker.
// Every other column of these cells has one answer, which the pass gives:
// the values are totally ordered and the runs of equal values hold the same
// value of the same type, so any sort leaves the same values in the same
// order. Each distinct value is represented by the first cell of the column
// that holds it (an equal object of the same type; with kOneValue, a zero
// is represented by the first zero of either sign).
//
// The column is only read. No Python code runs while its cells are read
// borrowed; the objects of the result are held before numpy is called.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

#include "common/array/column_view.hpp"

namespace kestro::quendry {
namespace py = pybind11;

struct NumberColumnCounts {
    py::array missing_mask;  // bool per row: marked by a marker found
    py::list markers_found;  // the markers found, in list order
    py::array values;        // the distinct values of the other rows, ascending (objects)
    py::array counts;        // rows per distinct value (int64)
    std::int64_t marked = 0;  // rows marked
};

// What the caller does with the distinct values when the column holds both
// 0.0 and -0.0.
enum class BothZeros {
    kDecline,   // it hands them on (numpy's representative would be its sort's choice)
    kOneValue,  // it reads only their kinds, counts and order: one value
};

// With `markers` (the known markers, an exact list): the rows they mark,
// with only the first marker found when `stop_at_one`, as
// numpy_compute_missing_indicator marks them, and the distinct values of the
// rows left. Without (nullptr): no row is marked, and the missing cells are
// left out of the distinct values, as get_unique_values' exclusion of NaN
// leaves them out. `both_zeros` says how a column holding both zeros is
// taken.
std::optional<NumberColumnCounts> count_number_column(const ObjectColumnView &cells, const py::list *markers,
                                                      bool stop_at_one, BothZeros both_zeros);

}  // namespace kestro::quendry
