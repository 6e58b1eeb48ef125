// Frequency, Pair and the group-by family: a key column turned into a
// statistic learned at fit, one value per row. The learned statistic is a
// pandas Series indexed by the keys; a lookup reindexes it on the keys to
// transform, so a key not seen at fit gives NaN.
//
// The routes of each method, tried in this order; the last is the general
// road every gate stands in for, with its answers (a fit reads X's numbers in
// this machine's byte order: an array through in_native_byte_order, a frame
// where pandas refuses it, fitted_in_native_byte_order):
//   Frequency.fit        try_count_text_keys (keyed_texts), try_count_matrix_keys
//                        (keyed_series), then frame = pd.DataFrame(X):
//                        try_count_arrow_keys (keyed_arrow), then
//                        frame.groupby([label])[label].count()
//   Frequency.transform  try_lookup_text_keys (keyed_texts), then
//                        self.get_hsh(pd.DataFrame(X).iloc[:, 0])
//   Frequency.get_hsh    reindex_on_keys (keyed_series): try_lookup_numeric_keys,
//                        try_lookup_arrow_keys (keyed_arrow), then hsh_.reindex(x)
//   Pair                 its constructor raises; the methods read frames only
//   group-by fit         try_reduce_text_keys (keyed_texts), try_reduce_matrix
//                        (keyed_series), then frame = pd.DataFrame(X):
//                        try_reduce_arrow_keys (keyed_arrow), then
//                        frame.groupby(columns[0]).<how>()[columns[1]];
//                        a failure is reported and raised again
//   group-by transform   try_lookup_text_keys (keyed_texts), try_transform_matrix
//                        (keyed_series), try_first_matrix_column then
//                        self.get_val(keys), then self.get_val(pd.DataFrame(X).iloc[:, 0])
//   group-by get_val     reindex_on_keys, as get_hsh
#include "common/array/arrays.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/frame_columns.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "tolvane/keyed_arrow.hpp"
#include "tolvane/keyed_series.hpp"
#include "tolvane/keyed_texts.hpp"
#include "tolvane/tolvane.hpp"

#include <string>

namespace kestro::tolvane {
namespace {

// --- byte order ------------------------------------------------------------------
// pandas groups no column stored in the other byte order ("Big-endian buffer
// not supported on little-endian compiler"), though it holds the same
// numbers as its native twin: a fit reads such numbers in this machine's
// order. The caller's X is never written.

// The frame with each numpy column stored in the other byte order replaced by
// its native copy, in a shallow copy; the frame itself when it has none.
py::object frame_in_native_byte_order(const py::object &frame) {
    auto native = with_columns_replaced(
        frame, [&](py::ssize_t position, const py::object &dtype) -> std::optional<py::object> {
            if (!py::isinstance<py::dtype>(dtype) ||
                has_native_byte_order(py::reinterpret_borrow<py::dtype>(dtype))) {
                return std::nullopt;
            }
            return in_native_byte_order(frame_column(frame, position).attr("to_numpy")());
        });
    return native ? *native : frame;
}

// fit(frame), pandas' general road of a fit. Where pandas refuses the frame
// with a ValueError and the frame holds a column stored in the other byte
// order, fit of the frame with such columns in native order instead; its
// dtypes, which cost a Series to read, are asked only then.
template <typename Fit>
py::object fitted_in_native_byte_order(const py::object &frame, Fit fit) {
    try {
        return fit(frame);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        const py::object native = frame_in_native_byte_order(frame);
        if (native.is(frame)) {
            throw;
        }
        return fit(native);
    }
}

// --- Frequency -----------------------------------------------------------------

// The number of rows holding each key of X's first column.
py::object counted_keys(const py::object &X) {
    if (auto counted = try_count_text_keys(X)) {
        return *counted;
    }
    if (auto counted = try_count_matrix_keys(X)) {
        return *counted;
    }
    py::object frame = ns("pd").attr("DataFrame")(X);
    if (auto counted = try_count_arrow_keys(frame)) {
        return *counted;
    }
    return fitted_in_native_byte_order(frame, count_first_column);
}

py::object frequency_fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    // The keys are hashed cell by cell; pandas would read a sparse matrix as no frame of its cells.
    accept_input(X, "Frequency.fit", SparseInput::kRefused, FrameInput::kTaken);
    // An array stored in the other byte order is read through one native copy
    // (which the native roads read too); a frame as above.
    self.attr("hsh_") = counted_keys(in_native_byte_order(X));
    return self;
}

constexpr FittedLookup kFrequencyLookup{"hsh_", "get_hsh", "Frequency.get_hsh", false};

py::object frequency_transform(const py::object &self, const py::object &X) {
    accept_input(X, "Frequency.transform", SparseInput::kRefused, FrameInput::kTaken);
    if (auto looked_up = try_lookup_text_keys(self, X, kFrequencyLookup)) {
        return *looked_up;
    }
    return self.attr("get_hsh")(frame_column(ns("pd").attr("DataFrame")(X), 0));
}

py::object get_hsh(const py::object &self, const py::object &x) {
    return reindex_on_keys(self.attr("hsh_"), x);
}

// --- Pair ----------------------------------------------------------------------

void pair_init(const py::object & /*self*/) { throw py::value_error("Class def not complete"); }

py::object pair_fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    accept_input(X, "Pair.fit", SparseInput::kRefused, FrameInput::kTaken);
    py::object columns = X.attr("columns");
    (void)columns[py::int_(0)];
    (void)columns[py::int_(1)];
    return self;
}

py::object pair_transform(const py::object &self, const py::object &X) {
    accept_input(X, "Pair.transform", SparseInput::kRefused, FrameInput::kTaken);
    return self.attr("get_hsh")(frame_column(X, 0));
}

// --- the group-by family ---------------------------------------------------------

// The member of the group-by family that reduces by `how`.
const char *group_by_name(Reduction how) {
    switch (how) {
        case Reduction::Mean: return "GroupByMean";
        case Reduction::Std: return "GroupByStd";
        case Reduction::Median: return "GroupByMedian";
        case Reduction::Min: return "GroupByMin";
        case Reduction::Max: return "GroupByMax";
    }
    return "";
}

// fit of every member: aggregate the second column per key of the first.
// Whatever fails is reported with the frame's column labels and raised again.
template <Reduction How>
py::object group_by_fit(const py::object &self, const py::object &given, const py::object & /*y*/) {
    // The keys are hashed cell by cell; pandas would read a sparse matrix as
    // no frame of its cells.
    accept_input(given, (std::string(group_by_name(How)) + ".fit").c_str(), SparseInput::kRefused,
                 FrameInput::kTaken);
    // An array stored in the other byte order is read through one native copy
    // (which the native roads read too); a frame as above.
    const py::object X = in_native_byte_order(given);
    // A two-column array of text keys and numbers, or of numbers only, is
    // aggregated natively; the frame of the general road, which labels an
    // array's columns 0 and 1, is built only to report a failure.
    std::optional<py::object> native;
    try {
        native = try_reduce_text_keys(X, How);
        if (!native) {
            native = try_reduce_matrix(X, How);
        }
    } catch (py::error_already_set &error) {
        report_and_reraise(error, [&] { builtin("print")(ns("pd").attr("DataFrame")(X).attr("columns")); });
    }
    if (native) {
        self.attr("aggs") = *native;
        record_fitted_columns(self, 2);
        return self;
    }
    py::object frame = ns("pd").attr("DataFrame")(X);
    py::object columns = frame.attr("columns");
    try {
        auto native_frame = try_reduce_arrow_keys(frame, How);
        self.attr("aggs") =
            native_frame ? *native_frame
                         : fitted_in_native_byte_order(frame, [&](const py::object &read) {
                               return aggregate_by_key(read, columns, How);
                           });
    } catch (py::error_already_set &error) {
        report_and_reraise(error, [&] { builtin("print")(columns); });
    }
    record_fitted_columns(self, static_cast<py::ssize_t>(py::len(columns)));
    return self;
}

template <Reduction How>
py::object group_by_transform(const py::object &self, const py::object &X) {
    accept_input(X, (std::string(group_by_name(How)) + ".transform").c_str(), SparseInput::kRefused,
                 FrameInput::kTaken);
    const std::string get_val_qualname = std::string(group_by_name(How)) + ".get_val";
    if (auto out = try_lookup_text_keys(self, X, FittedLookup{"aggs", "get_val", get_val_qualname.c_str(), true})) {
        return *out;
    }
    if (auto out = try_transform_matrix(self, X, get_val_qualname.c_str())) {
        return *out;
    }
    if (auto keys = try_first_matrix_column(X)) {
        // The first column of a numeric array, as the frame would give it.
        check_columns_against_fit(self, py::reinterpret_borrow<py::array>(X).shape(1), 1);
        return self.attr("get_val")(*keys);
    }
    py::object frame = ns("pd").attr("DataFrame")(X);
    // The keys are the first column.
    check_columns_against_fit(self, static_cast<py::ssize_t>(py::len(frame.attr("columns"))), 1);
    return self.attr("get_val")(frame_column(frame, 0));
}

py::object get_val(const py::object &self, const py::object &x) {
    return reindex_on_keys(self.attr("aggs"), x);
}

template <Reduction How>
void define_group_by(py::module_ &module) {
    ClassBuilder(module, group_by_name(How))
        .method("fit", &group_by_fit<How>, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("transform", &group_by_transform<How>, py::arg("self"), py::arg("X"))
        .method("get_val", &get_val, py::arg("self"), py::arg("x"))
        .create(py::tuple());
}

}  // namespace

void define_key_aggregations(py::module_ &module) {
    ClassBuilder(module, "Frequency")
        .method("fit", &frequency_fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("transform", &frequency_transform, py::arg("self"), py::arg("X"))
        .method("get_hsh", &get_hsh, py::arg("self"), py::arg("x"))
        .create(py::tuple());
    ClassBuilder(module, "Pair")
        .method("__init__", &pair_init, py::arg("self"))
        .method("fit", &pair_fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("transform", &pair_transform, py::arg("self"), py::arg("X"))
        .method("get_hsh", &get_hsh, py::arg("self"), py::arg("x"))
        .create(py::tuple());
    define_group_by<Reduction::Mean>(module);
    define_group_by<Reduction::Std>(module);
    define_group_by<Reduction::Median>(module);
    define_group_by<Reduction::Min>(module);
    define_group_by<Reduction::Max>(module);
}

}  // namespace kestro::tolvane
