// Frequency and the group-by family keyed by texts held as objects, without
// the frame.
//
// pandas keeps a column of exact str (with NaN, None or pd.NA for missing
// cells) in its "str" dtype, which pyarrow stores; building pd.DataFrame(X)
// converts every cell to an arrow string (and leaves a column of numbers
// beside it as objects), and the count, the aggregation and the lookup then
// run on those. When X is a plain numpy array of objects whose key column is
// such a column, the gates here group the keys over the cells themselves
// (group_texts.hpp), and write the arrow buffers of a result's index
// directly: the same Series, without the frame. Anything else is declined
// (std::nullopt) and the caller takes the general road, which raises its own
// errors. Each gate first asks the module's switch that forces the general
// roads. The count and the aggregation are in keyed_texts.cpp, the lookup in
// keyed_text_lookup.cpp.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "tolvane/group_types.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// What Frequency().fit(X) stores as hsh_,
// pd.DataFrame(X).groupby([0])[0].count(), for an exact numpy object array
// of one column (1-D, or 2-D with one column) whose cells are exact str or
// missing, at least one a str, while pandas stores such a column as "str"
// in pyarrow.
std::optional<py::object> try_count_text_keys(const py::object &X);

// What a group-by fit stores as aggs, pd.DataFrame(X).groupby(0).<how>()[1],
// for an exact numpy object array of two columns: texts as above, then
// numbers as group_object_stats.hpp reads them.
std::optional<py::object> try_reduce_text_keys(const py::object &X, Reduction how);

// Which fitted Series a transform looks its keys up in.
struct FittedLookup {
    const char *attribute;  // "hsh_" or "aggs"
    const char *method;     // the lookup the general road calls: "get_hsh" or "get_val"
    const char *qualname;   // that method's own qualified name
    bool whole_matrix;      // keys in the first column of a matrix (the group-by), whose width is checked
};

// What transform returns, self.<method>(pd.DataFrame(X).iloc[:, 0]), when
// the method is the class's own and the fitted Series holds int64, float64
// or object values on an index of distinct texts of that same "str" dtype,
// for X holding texts as above: a one-column array for Frequency, the first
// column of a matrix for the group-by (after the check of its width, whose
// IndexError is the general road's).
std::optional<py::object> try_lookup_text_keys(const py::object &self, const py::object &X,
                                               const FittedLookup &fitted);

}  // namespace kestro::tolvane
