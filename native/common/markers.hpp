// Matching the cells of an object column against a list of missing-value
// markers: which cells are null and which equal a marker.
//
// Equality rules (those of pandas' isnull and of Python's set membership):
// a null marker (None, NaN, NaT, pd.NA: anything pandas' scalar null test
// accepts) matches every null cell, whatever its type; every other marker
// matches the cells that are equal to it under the interpreter's hash and
// equality, each in its own type: 1 matches 1, 1.0 and True; "1" matches only
// the text "1"; a text never matches a number. The markers are never coerced
// to a common type.
//
// What runs natively: the null test of None, floats (numpy float64 included),
// exact str, int and bool cells; the comparison of exact-str cells with
// exact-str markers (length, then code units); skipping numeric cells when
// every marker is text. Fallback, cell by cell: pandas' scalar null test for
// cells of other types, and set membership (`cell in markers`) whenever a
// cell or a marker is of a type the native comparison does not cover.
// Errors: an unhashable marker raises TypeError when the list is read, an
// unhashable cell raises TypeError when it is looked up, exactly as the
// interpreter's set does; they come out as py::error_already_set.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace kestro {
namespace py = pybind11;

// pandas' null test of one scalar (pandas._libs.missing.checknull): answered
// natively for None, floats, str, int and bool, by `checknull` otherwise.
bool is_null_cell(PyObject *cell, const py::handle &checknull);

class MarkerList {
   public:
    // Reads every marker of the iterable `markers` once; `checknull` is
    // pandas' scalar null test, as the caller's namespace binds it.
    MarkerList(const py::handle &markers, const py::handle &checknull);

    bool has_null() const { return has_null_; }
    // The markers that are not null, in a set.
    const py::set &values() const { return values_; }
    // The markers that are not null, in list order.
    const std::vector<py::object> &value_list() const { return value_list_; }

    // Whether every non-null marker is an exact str, int, float or bool.
    bool only_plain() const { return only_plain_; }

    // Whether the cell equals one of the non-null markers (`cell in values()`).
    bool matches_value(PyObject *cell) const;

    // False when no exact-str marker has this length: an exact-str cell of
    // that length then matches no marker of a plain list.
    bool has_text_of_length(Py_ssize_t length) const {
        return (text_lengths_ >> (length < 63 ? length : 63)) & 1;
    }

   private:
    bool has_null_ = false;
    py::set values_;
    std::vector<py::object> value_list_;
    std::vector<PyObject *> texts_;  // the exact-str markers (owned by values_)
    std::uint64_t text_lengths_ = 0; // bit min(length, 63) of each exact-str marker
    bool only_plain_ = true;         // every non-null marker is an exact str, int, float or bool
    bool has_non_text_ = false;
};

// Writes, for each of the `size` cells of a one-dimensional object array
// (`data`, `stride` in bytes), whether it matches: null cells when
// `nulls_match` and markers.has_null(), equal cells when `values_match`.
// The array is only read.
void match_object_cells(const char *data, py::ssize_t size, py::ssize_t stride,
                        const MarkerList &markers, bool nulls_match, bool values_match,
                        const py::handle &checknull, bool *out);

// One mask per marker in a single pass: for each marker list of `each`
// (usually one marker apiece), out[k][i] tells whether cell i matches it,
// null cells and equal cells alike. Same rules, errors and fallbacks as above.
void match_each_marker_list(const char *data, py::ssize_t size, py::ssize_t stride,
                            const std::vector<MarkerList> &each, const py::handle &checknull,
                            const std::vector<bool *> &out);

}  // namespace kestro
