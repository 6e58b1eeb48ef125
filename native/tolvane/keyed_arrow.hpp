// Frequency and the group-by family keyed by a pandas Series of texts that
// pyarrow holds ("str", "string" with pyarrow storage, ArrowDtype string and
// large_string), as a Series, a frame's first column or the key Series of a
// lookup.
//
// pyarrow's own dictionary encoding (C++, no Python object per cell) numbers
// the keys: each row's code, -1 where it is missing, and the distinct texts.
// The count, the aggregation (reduce_by_key over the codes, ranked in the
// order of the texts) and the lookup then run over the codes, and the
// distinct texts become the index, in the key Series' own dtype. The gates
// follow the general road up to the frame (cheap for these inputs), run
// where pandas would group or reindex, and decline (std::nullopt) whatever
// they do not handle; each first asks the module's switch that forces the
// general roads, then the classes and dtypes of the key Series and of the
// fitted one, and only then pandas' probes of an index (is_unique, hasnans),
// declining when a probe raises (an index of long doubles cannot hash).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "tolvane/group_types.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// frame.groupby([label])[label].count(), label = frame.columns[0] (the
// general road of Frequency's fit), when that column holds such texts.
std::optional<py::object> try_count_arrow_keys(const py::object &frame);

// frame.groupby(columns[0]).<how>()[columns[1]] for a frame of two columns,
// such texts then int64 or float64 numbers (the general road of the
// group-by fit).
std::optional<py::object> try_reduce_arrow_keys(const py::object &frame, Reduction how);

// fitted.reindex(keys) for a key Series of such texts and a fitted Series on
// an index of the same dtype, of distinct texts, holding int64, float64,
// object or int64[pyarrow] values.
std::optional<py::object> try_lookup_arrow_keys(const py::object &fitted, const py::object &keys);

}  // namespace kestro::tolvane
