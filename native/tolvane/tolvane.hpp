// Module kestro_libs.taviron.transforms.tolvane: the extra transforms of the
// engine (imputation and array conversion of frames, string labelling, key
// frequencies and group-by aggregates, the centred product, density
// clustering and anomaly marks).
#pragma once

#include <pybind11/pybind11.h>

#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"

#include <optional>
#include <string>

namespace kestro::tolvane {
namespace py = pybind11;

// `head` followed by the text of a fresh random UUID (version 4): the
// identity text of a transform.
py::str with_uuid(const std::string &head);

// "<prefix><str(name)>_<random uuid4>".
py::str identity_text(const char *prefix, const py::object &name);

// Whether `owner.<name>` (a pandas property that computes, such as an
// index's is_unique) answers `expected` as a truth value; false when asking
// raises an ordinary exception (or_decline). A gate asks such a probe after
// its cheap facts and declines unless it answers what the gate needs: the
// general path then meets the error, or answers in its own way.
inline bool probe_answers(const py::handle &owner, const char *name, bool expected) {
    const auto answer =
        or_decline([&]() -> std::optional<bool> { return truthy(owner.attr(name)); });
    return answer && *answer == expected;
}

// X[:, column] for a two-dimensional array.
py::object column_slice(const py::object &X, py::ssize_t column);

// frame.iloc[:, position]: a frame's column by position, whatever its label.
py::object frame_column(const py::object &frame, py::ssize_t position);

// X.shape[1] when X has a two-item `shape` (a matrix, a frame); nothing for
// anything else, whose indexing errors are its own.
std::optional<py::ssize_t> column_count(const py::object &X);

// Class definitions, one per file, called in the order the classes are created.
void define_imputer_wrapper(py::module_ &module);
void define_string_labeler(py::module_ &module);
void define_key_aggregations(py::module_ &module);  // Frequency, Pair, the group-by family
void define_estimators(py::module_ &module);        // NXOR, ClusterDBSCAN, IsolationForestAnomaly
void define_to_values(py::module_ &module);

}  // namespace kestro::tolvane
