// How StringLabeler reads its column metadata: which col_dtypes entries mark
// a text column, and how transform turns a column that is not text into its
// output column.
//
// A text column is one of an object or pandas string dtype (Arrow strings
// included), or a category whose categories are texts: such a column holds
// texts and missing cells, and fit sorts it into dates, categories and other
// texts.
//
// Every other column is cast by its entry, which is read once per transform
// (any spelling: np.dtype("float64"), "float64", np.float64, float, pandas'
// extension dtypes and their names):
// - a date dtype (numpy datetime64 of any unit, with or without a time zone,
//   Arrow timestamps and date32/date64) gives the column's epoch nanoseconds,
//   as StringLabeler gives them for the same dates written as text;
// - a numpy dtype gives the column's astype to it; for a float dtype a pd.NA
//   cell reads as NaN first, as the extension columns read it;
// - any other pandas extension dtype gives its numpy counterpart with pd.NA
//   as NaN (a category: its values).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace kestro::tolvane {
namespace py = pybind11;

// What transform makes of one input column.
enum class ColumnRole {
    Categorical,  // a categorical text column: its labels
    Datetime,     // a text column of dates: epochs, named "<name>__dt"
    OtherString,  // any other text column: left out
    Epochs,       // a column of a date dtype: epochs under its own name
    Cast,         // any other column: cast to its declared dtype
};

// Whether the col_dtypes entry `entry` marks a text column.
bool is_text_column_dtype(const py::handle &entry);

// How transform casts a column that is not text, read from its entry.
struct DeclaredCast {
    py::object numpy;          // a numpy dtype: the column's astype to it
    py::object extension;      // else a pandas extension dtype: its numpy counterpart
    bool float64 = false;      // the cast gives float64, an exact float cell as it is
    bool numpy_float = false;  // a numpy float dtype: pd.NA cells read as NaN
    bool dates = false;        // a date dtype: the column's epochs
};

// The casts of the columns of `col_dtypes`, each entry read on first use and
// kept for the rest of the call, the error of an entry that names no dtype
// included: that error is raised when its column's turn comes.
class DeclaredCasts {
   public:
    DeclaredCasts(py::object col_dtypes, py::ssize_t n);

    // The cast of column `colid`; raises the error of reading its entry.
    const DeclaredCast &at(py::ssize_t colid);

    // The same, or null when the entry cannot be read (no entry at `colid`,
    // or one that names no dtype): its error is kept for `at`.
    const DeclaredCast *peek(py::ssize_t colid);

    // `column` cast as its entry declares (not for a date dtype, whose
    // epochs the instance's own method gives).
    py::object apply(py::ssize_t colid, const py::object &column);

   private:
    struct Slot {
        bool read = false;
        std::optional<DeclaredCast> cast;
        std::optional<py::error_already_set> error;
    };
    Slot &read(py::ssize_t colid);

    py::object col_dtypes_;
    std::vector<Slot> slots_;
};

}  // namespace kestro::tolvane
