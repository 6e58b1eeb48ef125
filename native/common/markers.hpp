// Matching cells against a list of missing-value markers. One class,
// MarkerList, answers the two lookups the system uses; which one is chosen
// when the list is built.
//
// Set membership (MarkerList(markers, checknull)), the rule of pandas'
// isnull and of Python's set membership: a null marker (None, NaN, NaT,
// pd.NA: anything pandas' scalar null test accepts) matches every null cell,
// whatever its type; every other marker matches the cells that are equal to
// it under the interpreter's hash and equality, each in its own type: 1
// matches 1, 1.0 and True; "1" matches only the text "1"; a text never
// matches a number. The markers are never coerced to a common type. An
// unhashable marker raises TypeError when the list is read, an unhashable
// cell raises TypeError when it is looked up, exactly as the interpreter's
// set does.
//
// The container's own `in` (MarkerList::by_container(markers)): `cell in
// markers`, with the container's own equality (a list compares by identity,
// then ==), null markers included as they are. One exception: pd.NA, on
// either side, equals only itself. Its comparisons have no truth value, so
// a list or tuple is walked here, item by item as its own `in` walks it,
// and a comparison that pd.NA takes part in is no match. Any other container
// keeps its own rules (a set or dict finds pd.NA by hash and identity).
//
// What runs natively, for both lookups: an exact-str cell is compared by
// content with the exact-str markers when nothing else in the list can equal
// a text (set membership: every non-null marker is an exact str, int, float
// or bool; container: a list or tuple holding only those, None and pd.NA).
// Set membership also answers natively the null test of None, floats (numpy
// float64 included), exact str, int and bool cells and of the missing
// scalars (pd.NA, NaT), and skips numeric cells when every marker is text.
// Everything else falls back, cell by cell, to pandas' scalar null test, the
// set's membership or the container's `in`. Errors come out as
// py::error_already_set.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestro {
namespace py = pybind11;

// pandas' null test of one scalar (pandas._libs.missing.checknull): answered
// natively for None, floats, str, int, bool and the missing scalars below,
// by `checknull` otherwise.
bool is_null_cell(PyObject *cell, const py::handle &checknull);

// The null cells a loop over raw cells tells by their type alone: an empty
// slot (nullptr), None or an exact float NaN. (is_null_cell also answers
// float subclasses, the missing scalars below and pandas' test.)
inline bool is_plain_null(PyObject *cell) {
    return cell == nullptr || cell == Py_None ||
           (Py_TYPE(cell) == &PyFloat_Type && std::isnan(PyFloat_AS_DOUBLE(cell)));
}

// --- the missing scalars beside None and NaN ----------------------------------
//
// Columns of current pandas (nullable, "string" and Arrow-backed dtypes)
// hand out pd.NA for a missing cell, datetime columns pd.NaT; numpy has NaT
// scalars of its own. They are known by their types, never by a Python
// object kept here: pandas' two by type name and module, numpy's by type name
// and value. Type tests and pointer reads run no Python code; numpy's NaT
// test compares the scalar with itself, in numpy's own code.

// Whether `cell` is pd.NA. Its comparisons answer pd.NA, whose truth value
// raises TypeError: a comparison with it is never taken as a truth value.
bool is_pandas_na(PyObject *cell);

// Whether `cell` is pd.NA, pd.NaT, or a numpy datetime64 or timedelta64 NaT.
bool is_missing_scalar(PyObject *cell);

// Which cells missing_as_nan replaces.
enum class MissingAsNaN {
    kPandasNA,        // pd.NA only: the value no sort or comparison can take
    kMissingScalars,  // every cell is_missing_scalar accepts
};

// A copy of `values` in which every cell that `which` names holds float NaN,
// when `values` is a numpy array of objects (any shape, any strides) holding
// at least one such cell; std::nullopt otherwise, and the caller goes on with
// `values` itself. `values` is only read: a kernel that hands an array to
// numpy or scikit-learn, which cannot take these scalars, hands them the copy.
std::optional<py::array> missing_as_nan(const py::handle &values, MissingAsNaN which);

// Up to four text markers' own objects (borrowed from their marker list),
// copied into a loop's locals: whether a cell is one of them is told by its
// address alone, reading nothing of the cell (so an empty slot or any object
// may be asked about).
struct TextMarkerObjects {
    std::array<PyObject *, 4> objects{};  // the first repeated where there are fewer
    // The lowest of their addresses and the distance to the highest: most
    // cells lie outside that range (short markers such as "?" and "" are the
    // interpreter's own objects, side by side), which one subtraction and
    // compare tells; a cell inside it is compared with the four, without a
    // branch. With no text marker, the range is the address 1 alone.
    std::uintptr_t low = 1;
    std::uintptr_t span = 0;

    bool holds(PyObject *cell) const {
        const auto address = reinterpret_cast<std::uintptr_t>(cell);
        return address - low <= span && ((cell == objects[0]) | (cell == objects[1]) |
                                         (cell == objects[2]) | (cell == objects[3]));
    }
};

class MarkerList {
   public:
    // Set membership: reads every marker of the iterable `markers` once;
    // `checknull` is pandas' scalar null test, as the caller's namespace
    // binds it.
    MarkerList(const py::handle &markers, const py::handle &checknull);

    // The container's own `in`: keeps `markers` and reads it once, when it
    // is an exact list or tuple, to see whether texts can be matched
    // natively.
    static MarkerList by_container(py::object markers);

    // Whether the lookup answers an exact-str cell natively (by content,
    // against the text markers alone), running no Python code.
    bool matches_texts_natively() const { return native_texts_; }

    // --- set membership ---------------------------------------------------
    bool has_null() const { return has_null_; }
    // The markers that are not null, in a set.
    const py::set &values() const { return values_; }
    // The markers that are not null, in list order.
    const std::vector<py::object> &value_list() const { return value_list_; }
    // With matches_texts_natively(): whether the exact str `text`, of
    // `length` code points, equals one of the text markers.
    bool matches_text(PyObject *text, Py_ssize_t length) const {
        return texts_.may_hold(length) && texts_.find_among(text);
    }
    // Whether the cell equals one of the non-null markers (`cell in values()`).
    bool matches_value(PyObject *cell) const {
        if (native_texts_ && cell != nullptr && PyUnicode_CheckExact(cell)) {
            return texts_.find(cell);
        }
        return matches_other_value(cell);
    }
    // Whether the cell matches: a null cell when a marker is null, else an
    // equal non-null marker.
    bool matches(PyObject *cell) const {
        return (has_null_ && is_null_cell(cell, checknull_)) || matches_value(cell);
    }

    // The objects of the first few text markers, with matches_texts_natively()
    // (none otherwise): a cell that is one of them matches as a value, told
    // by its address alone. Past the first few, a text marker is found by
    // content only.
    TextMarkerObjects text_marker_objects() const {
        return native_texts_ ? texts_.first_objects() : TextMarkerObjects{};
    }

    // False when no text marker has `length` code points, so that a text of
    // that length is matched by no marker when matches_texts_natively()
    // (lengths from 64 on always answer true).
    bool may_hold_text_of_length(Py_ssize_t length) const {
        return !native_texts_ || texts_.may_hold(length);
    }

    // --- the container's own `in` -----------------------------------------
    // `value in markers`.
    bool contains(PyObject *value) const {
        if (native_texts_ && PyUnicode_CheckExact(value)) {
            return texts_.find(value);
        }
        return container_contains(value);
    }
    // Whether any marker in the container is null by pandas' scalar null
    // test, read from the container now.
    bool holds_null(const py::handle &checknull) const;

   private:
    // The exact-str markers, compared by content with exact-str cells: the
    // text path both lookups share.
    class Texts {
       public:
        void add(PyObject *text);
        bool may_hold(Py_ssize_t length) const {
            return length >= 64 || (lengths_ >> length) & 1u;
        }
        // Whether the exact str `text` equals one of the markers.
        bool find(PyObject *text) const {
            return may_hold(PyUnicode_GET_LENGTH(text)) && find_among(text);
        }
        // The same, once the length is known to be held.
        bool find_among(PyObject *text) const;
        // The first four markers' objects.
        TextMarkerObjects first_objects() const;

       private:
        std::vector<PyObject *> items_;  // borrowed from the list's own references
        std::uint64_t lengths_ = 0;      // bit k: a text of length k (or 64+)
    };

    MarkerList() = default;
    bool matches_other_value(PyObject *cell) const;
    bool container_contains(PyObject *value) const;

    py::object checknull_;
    bool has_null_ = false;
    py::set values_;
    std::vector<py::object> value_list_;
    py::object container_;  // the container, for its own `in`
    py::object snapshot_;   // its items when read, owning what texts_ borrows
    Texts texts_;
    // An exact-str cell is answered by texts_ alone.
    bool native_texts_ = true;
    // Set membership: some non-null marker is not a text.
    bool has_non_text_ = false;
};

// Writes, for each of the `size` cells of a one-dimensional object array
// (`data`, `stride` in bytes), whether it matches under set membership: null
// cells when `nulls_match` and markers.has_null(), equal cells when
// `values_match`. The array is only read. Exact-str cells are answered
// without holding them, a text marker's own object by its address alone,
// unless the calling module's general paths are forced (`general_paths`):
// then every cell takes the held route of the null test and the lookup.
void match_object_cells(const char *data, py::ssize_t size, py::ssize_t stride,
                        const MarkerList &markers, bool nulls_match, bool values_match,
                        const py::handle &checknull, bool general_paths, bool *out);

// One mask per marker list in a single pass: for each set-membership list of
// `each` (usually one marker apiece), out[k][i] tells whether cell i matches
// it, null cells and equal cells alike. Same rules, errors and fallbacks as
// above.
void match_each_marker_list(const char *data, py::ssize_t size, py::ssize_t stride,
                            const std::vector<MarkerList> &each, const py::handle &checknull,
                            const std::vector<bool *> &out);

}  // namespace kestro
