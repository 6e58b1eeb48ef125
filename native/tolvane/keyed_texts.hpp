// Frequency on a column of texts, without the frame.
//
// pandas keeps a column of exact str (with NaN or None for missing cells) in
// its "str" dtype, which pyarrow stores; building pd.DataFrame(X) converts
// every cell to an arrow string, and the count and the lookup then run on
// those. When X is a plain numpy array of objects holding one such column, the
// two gates here count and look the texts up over the cells themselves, and
// write the arrow buffers of the result's index directly: the same Series,
// without the frame. Anything else is declined (std::nullopt) and the caller
// takes the general road, which raises its own errors.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace kestro::tolvane {
namespace py = pybind11;

// What Frequency().fit(X) stores as hsh_,
// pd.DataFrame(X).groupby([0])[0].count(), for an exact numpy object array
// of one column (1-D, or 2-D with one column) whose cells are exact str,
// float NaN or None, at least one a str, while pandas stores such a column
// as "str" in pyarrow.
std::optional<py::object> try_count_text_keys(const py::object &X);

// What Frequency.transform(X) returns, self.get_hsh(pd.DataFrame(X).iloc[:, 0]),
// for X as above, when get_hsh is Frequency's own and self.hsh_ is a Series
// of int64 or float64 indexed by distinct texts of that same "str" dtype.
std::optional<py::object> try_lookup_text_keys(const py::object &self, const py::object &X);

}  // namespace kestro::tolvane
