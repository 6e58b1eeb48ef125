// numpy_whatis: the kind of a column and the markers that mean missing in
// it, from one pass over its sorted distinct values.
#include <pybind11/numpy.h>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/distinct.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/native_identity.hpp"
#include "common/py/pyclass.hpp"
#include "common/text/text_compare.hpp"
#include "quendry/kind_scan.hpp"
#include "quendry/masks.hpp"
#include "quendry/number_column.hpp"
#include "quendry/quendry.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace kestro::quendry {
namespace {

// Prints only when the caller asked for diagnostics.
class Trace {
   public:
    explicit Trace(bool on) : on_(on) {}
    explicit operator bool() const { return on_; }
    void print(const py::object &text) const { builtin("print")(text); }
    py::object now() const { return ns("time").attr("time")(); }
    py::str since(const py::object &start) const { return py::str(now() - start); }

   private:
    bool on_;
};

// Whether each of `names` is bound in the module to the module's own
// function of that name right now.
bool own_functions(std::initializer_list<const char *> names) {
    return std::all_of(names.begin(), names.end(),
                       [](const char *name) { return is_own_function(ns(name), name); });
}

// The distinct texts of X and their counts, leaving out the rows `marked`
// holds true for, as get_unique_values(X[~marked], return_counts=True) gives
// them for an object column of exact str. std::nullopt when that function is
// not this module's own, or X (an array whose buffer may be read,
// may_read_buffer) or the mask is not of the kind counted natively: the
// caller then takes the general way.
std::optional<TextCounts> try_count_unmarked_texts(const py::object &X, const py::object &marked) {
    if (general_paths_forced() || !own_functions({"get_unique_values"}) || !may_read_buffer(X) ||
        !py::isinstance<py::array>(marked)) {
        return std::nullopt;
    }
    const auto column = py::reinterpret_borrow<py::array>(X);
    const auto mask = py::reinterpret_borrow<py::array>(marked);
    if (column.ndim() != 1 || mask.ndim() != 1 || mask.shape(0) != column.shape(0) ||
        mask.dtype().kind() != 'b' || mask.itemsize() != 1 ||
        (mask.shape(0) > 1 && mask.strides(0) != 1)) {
        return std::nullopt;
    }
    return unique_texts_counted(column, static_cast<const unsigned char *>(mask.data()));
}

// --- the phases of numpy_whatis, in the order they run -------------------------------

// "Starting" with the first rows of X, and the start time.
py::object trace_start(const Trace &trace, const py::object &X) {
    const py::ssize_t row_limit = std::min<py::ssize_t>(clamped_index(py::tuple(X.attr("shape"))[0]), 50);
    trace.print(py::str("numpy_whatis(): Starting. Column: ") + py::str(X[first_rows(row_limit)]) +
                py::str("\n\n"));
    return trace.now();
}

// A datetime64 or timedelta64 array as the same values held as objects, in
// its own shape. In the units pandas holds (s, ms, us, ns) they are the cells
// pandas hands out, Timestamp and Timedelta, and pd.NaT where a cell is NaT
// (numpy's objects of nanoseconds would be plain ints). In any other unit
// they are numpy's own objects: datetime.date, datetime.datetime or
// datetime.timedelta, an int where those cannot hold the value (a duration
// in months or years, a unit finer than nanoseconds, a date past the year
// 9999), None where a cell is NaT. Any other column comes back as it is.
py::object date_cells_as_objects(const py::object &X) {
    if (!py::isinstance<py::array>(X)) {
        return X;
    }
    const py::dtype dtype = py::reinterpret_borrow<py::array>(X).dtype();
    if (dtype.kind() != 'M' && dtype.kind() != 'm') {
        return X;
    }
    const auto [unit, count] = unpack<2>(ns("np").attr("datetime_data")(dtype));
    const bool pandas_unit = equals_text(unit, "s") || equals_text(unit, "ms") ||
                             equals_text(unit, "us") || equals_text(unit, "ns");
    if (!pandas_unit || !compares(count, py::int_(1), Py_EQ)) {
        return X.attr("astype")(py::str("object"));
    }
    py::object cells = ns("pd").attr("array")(X.attr("ravel")()).attr("astype")(py::str("object"));
    return cells.attr("reshape")(X.attr("shape"));
}

// The column with float32 and float16 cells widened to Python floats.
py::object widened_floats(const py::object &X) {
    py::object dtype = X.attr("dtype");
    if (equals_text(dtype, "float32") || equals_text(dtype, "float16")) {
        return X.attr("astype")(builtin("float"));
    }
    return X;
}

// The column without its marked rows: which rows the known markers mark, the
// markers found, and the distinct values of the other rows with their counts.
struct UnmarkedValues {
    py::object missing_mask;      // bool per row: marked
    py::list markers_found;       // the known markers the column holds
    py::object values;            // distinct, ascending
    py::object counts;            // rows per distinct value
    py::ssize_t non_missing = 0;  // rows not marked
};

// The same for an object column of Python numbers and missing cells,
// counted in one native pass (quendry/number_column): what
// numpy_compute_missing_indicator (with markers) and get_unique_values give
// on it, while they and the functions they look up are the module's own,
// `np` is numpy itself and nothing is printed. std::nullopt otherwise, or
// when the column holds other cells or numpy's answer is its sort's own
// choice: the caller then takes the general way. A column holding both 0.0
// and -0.0 is counted unless the distinct values are returned
// (`values_returned`): only then can it matter which zero numpy keeps.
std::optional<UnmarkedValues> try_count_number_column(const py::object &np, const py::object &X,
                                                      const py::object &missing_values_list, bool with_markers,
                                                      const py::object &stop_at_one_missing_value_flag,
                                                      const py::object &debug, bool values_returned) {
    if (general_paths_forced()) {
        return std::nullopt;
    }
    if (!may_read_buffer(X) || !np.is(module_object("numpy")) ||
        (with_markers && !PyList_CheckExact(missing_values_list.ptr())) ||
        !own_functions({"numpy_compute_missing_indicator", "numpy_isin", "numpy_flatten_column",
                        "indicator_mask", "get_unique_values"})) {
        return std::nullopt;
    }
    const auto cells = object_column(X);
    if (!cells || truthy(debug)) {
        return std::nullopt;
    }
    const bool stop_at_one = with_markers && truthy(stop_at_one_missing_value_flag);
    const auto markers = py::reinterpret_borrow<py::list>(missing_values_list);
    auto counted = count_number_column(*cells, with_markers ? &markers : nullptr, stop_at_one,
                                       values_returned ? BothZeros::kDecline : BothZeros::kOneValue);
    if (!counted) {
        return std::nullopt;
    }
    UnmarkedValues found;
    found.missing_mask = std::move(counted->missing_mask);
    found.markers_found = std::move(counted->markers_found);
    found.values = std::move(counted->values);
    found.counts = std::move(counted->counts);
    found.non_missing = cells->size - static_cast<py::ssize_t>(counted->marked);
    return found;
}

UnmarkedValues unmarked_values(const py::object &np, const py::object &X, const py::object &missing_values_list,
                               const py::object &stop_at_one_missing_value_flag, const py::object &debug,
                               bool values_returned) {
    const bool with_markers = truthy(missing_values_list);
    if (auto numbers = try_count_number_column(np, X, missing_values_list, with_markers,
                                               stop_at_one_missing_value_flag, debug, values_returned)) {
        return std::move(*numbers);
    }
    UnmarkedValues found;
    py::object X_non_missing;
    py::object unique;
    if (with_markers) {
        py::tuple indicator = ns("numpy_compute_missing_indicator")(
            X, missing_values_list,
            py::arg("stop_at_one_missing_value_flag") = stop_at_one_missing_value_flag,
            py::arg("debug") = debug);
        found.missing_mask = indicator[0];
        found.markers_found = indicator[2];
        // A column of texts is counted in place, the marked rows skipped,
        // without the copy of the rows left.
        const auto texts = try_count_unmarked_texts(X, found.missing_mask);
        if (texts) {
            unique = py::make_tuple(texts->values, texts->counts);
            found.non_missing = static_cast<py::ssize_t>(texts->cells);
        } else {
            X_non_missing = X[np.attr("logical_not")(found.missing_mask)];
            unique = ns("get_unique_values")(X_non_missing, py::arg("return_counts") = true);
        }
    } else {
        // No row counts as missing; null entries are only left out of the
        // distinct values.
        X_non_missing = X;
        found.missing_mask = np.attr("zeros")(py::len(X), "bool");
        py::list exclusion;
        exclusion.append(np.attr("nan"));
        unique = ns("get_unique_values")(X, py::arg("exclusion_list") = exclusion,
                                         py::arg("return_counts") = true);
    }
    found.values = unique[py::int_(0)];
    found.counts = unique[py::int_(1)];
    if (X_non_missing) {
        found.non_missing = static_cast<py::ssize_t>(py::len(X_non_missing));
    }
    return found;
}

// The kinds of the distinct values, as the module's isint and isfloat (when
// rebound) and numpy's and numbers' types classify them, with the rows of
// the marked ones counted as missing.
KindScan scan_distinct(const py::object &np, const UnmarkedValues &unmarked, py::ssize_t distinct,
                       std::int64_t missing_rows, const Trace &trace) {
    py::object start_time;
    if (trace) {
        start_time = trace.now();
        trace.print(py::str("numpy_whatis():Start finding dtype on") + py::str(py::int_(distinct)) +
                    py::str(" rows"));
    }
    py::object isint = ns("isint");
    py::object isfloat = ns("isfloat");
    const KindTests tests{np.attr("integer"), ns("numbers").attr("Integral"), np.attr("bool_"),
                          is_own_function(isint, "isint") ? py::object(py::none()) : isint,
                          is_own_function(isfloat, "isfloat") ? py::object(py::none()) : isfloat};
    KindScan scan = scan_kinds(py::array::ensure(unmarked.values), py::array::ensure(unmarked.counts), tests);
    scan.count[kMissing] = scan.weighted[kMissing] = missing_rows;
    if (trace) {
        trace.print(py::str("numpy_whatis():Ending finding dtype on") + py::str(py::int_(distinct)) +
                    py::str(" rows") + py::str("\nelapsed_time: numpy_isin_elapsed_end(s): ") +
                    trace.since(start_time));
    }
    return scan;
}

// The markers numpy_whatis reports: the known markers found, then (when
// `with_plain_texts`) the plain texts of a numeric-text column, then the new
// marker the scan met, if any.
py::list reported_markers(const UnmarkedValues &unmarked, const KindScan &scan, const py::list &new_markers,
                          bool with_plain_texts) {
    py::list missing_values;
    for (py::handle marker : unmarked.markers_found) {
        missing_values.append(marker);
    }
    if (with_plain_texts) {
        for (py::ssize_t position : scan.plain_texts) {
            missing_values.append(unmarked.values[py::int_(position)]);
        }
    }
    for (py::handle marker : new_markers) {
        missing_values.append(marker);
    }
    return missing_values;
}

// Whether the column holds dates written as texts: FCplus's test of at most
// the first 50 distinct values, kept only for a column of plain texts.
py::object datetime_flag(const py::object &values, py::ssize_t distinct, const py::str &dtype_str,
                         const Trace &trace) {
    const py::ssize_t check_limit = std::min<py::ssize_t>(distinct, 50);
    py::object start_time;
    if (trace) {
        trace.print(py::str("numpy_whatis():Starting checking datetime property  on") +
                    py::str(py::int_(check_limit)) + py::str(" rows"));
        start_time = trace.now();
    }
    py::object flag = ns("FCplus").attr("is_column_string_in_datetime_format")(values[first_rows(check_limit)]);
    if (truthy(flag)) {
        flag = py::bool_(equals_text(dtype_str, "char_str"));
    }
    if (trace) {
        trace.print(py::str("numpy_whatis():Ending checking datetime property  on") +
                    py::str(py::int_(check_limit)) + py::str(" rows") + py::str("\nelapsed_time(s): ") +
                    trace.since(start_time));
    }
    return flag;
}

// The lines of the order and contiguity checks, which are not run (their
// flags are always false), and the closing line.
void trace_end(const Trace &trace, py::ssize_t non_missing, const py::object &start_time) {
    const py::str limit{py::int_(std::min<py::ssize_t>(non_missing, 50))};
    trace.print(py::str("numpy_whatis():Starting checking monotonic property  on ") + limit + py::str(" rows"));
    py::object monotonic_start_time = trace.now();
    trace.print(py::str("numpy_whatis():Ending checking monotonic property on ") + limit + py::str(" rows") +
                py::str("\nelapsed_time(s): ") + trace.since(monotonic_start_time));
    trace.print(py::str("numpy_whatis():Starting checking contiguous property  on ") + limit + py::str(" rows"));
    py::object contiguous_start_time = trace.now();
    trace.print(py::str("numpy_whatis():Ending checking contiguous property on ") + limit + py::str(" rows") +
                py::str("\nelapsed_time(s): ") + trace.since(contiguous_start_time));
    trace.print(py::str("numpy_whatis():Ending_\nelapsed_time(s): ") + trace.since(start_time));
}

// Distinct values and rows per kind, keyed by the kind names.
py::dict counts_by_kind(const std::array<std::int64_t, kKindCount> &counts) {
    py::dict by_kind;
    for (int k = 0; k < kKindCount; ++k) {
        by_kind[kKindNames[k]] = counts[k];
    }
    return by_kind;
}

py::object numpy_whatis(py::object X, const py::object &missing_values_reference_list,
                        const py::object &stop_at_one_missing_value_flag, const py::object &debug,
                        const py::object &use_dtype_str1_flag, const py::object &return_stats_flag) {
    accept_input(X, "numpy_whatis", SparseInput::kRefused, FrameInput::kRefused);
    const Trace trace(truthy(debug));
    const py::object np = ns("np");  // as bound when the call starts
    const py::object start_time = trace ? trace_start(trace, X) : py::object();

    // Cells in the other byte order are read through one copy in this
    // machine's order: the answer is the native-order column's.
    X = in_native_byte_order(X);
    X = date_cells_as_objects(X);
    X = ns("numpy_flatten_column")(X);
    const py::object missing_values_list = missing_values_reference_list.is_none()
                                               ? py::object(py::list())
                                               : missing_values_reference_list.attr("copy")();
    X = widened_floats(X);
    // The statistics return the distinct values themselves. (Told without
    // asking the flag's truth, which is asked where the answer is built: any
    // flag but False itself counts as asking for them.)
    const bool values_returned = return_stats_flag.ptr() != Py_False;
    const UnmarkedValues unmarked =
        unmarked_values(np, X, missing_values_list, stop_at_one_missing_value_flag, debug, values_returned);
    const py::ssize_t distinct = static_cast<py::ssize_t>(py::len(unmarked.values));
    const py::ssize_t non_missing = unmarked.non_missing;

    // Column flags.
    py::str dtype_str(non_missing == 0 ? "missing" : "Unknown");
    const bool unique_values_column_flag = distinct == non_missing;
    const bool constant_column_flag = distinct == 1 || non_missing == 0;
    const std::int64_t missing_rows = static_cast<std::int64_t>(py::len(X)) - non_missing;

    // The kind as the scan leaves it (dtype_str) and as decided from every
    // kind found (dtype_str1).
    const KindScan scan = scan_distinct(np, unmarked, distinct, missing_rows, trace);
    if (distinct > 0) {
        dtype_str = py::str(kKindNames[scan.running]);
    }
    if (scan.found_int_str && scan.found_float_str) {
        dtype_str = py::str("float_str");
    }
    bool with_plain_texts = false;
    py::str dtype_str_final(kKindNames[decide_kind(scan, with_plain_texts)]);
    if (!truthy(use_dtype_str1_flag)) {
        dtype_str_final = dtype_str;
        with_plain_texts = true;
    }
    py::list weird_new_missing_values_list;
    if (scan.new_marker >= 0) {
        weird_new_missing_values_list.append(unmarked.values[py::int_(scan.new_marker)]);
    }
    const py::list missing_values =
        reported_markers(unmarked, scan, weird_new_missing_values_list, with_plain_texts);

    const py::object datetime_column_flag = datetime_flag(unmarked.values, distinct, dtype_str, trace);
    if (trace) {
        trace_end(trace, non_missing, start_time);
    }

    if (!truthy(return_stats_flag)) {
        return py::make_tuple(missing_values, dtype_str_final);
    }
    py::dict stats_dict;
    stats_dict["dtype_str"] = dtype_str_final;
    stats_dict["missing_values"] = missing_values;
    stats_dict["unique_values"] = unmarked.values;
    stats_dict["unique_values_counts"] = unmarked.counts;
    stats_dict["missing_mask"] = unmarked.missing_mask;
    stats_dict["dtypes_cnt"] = counts_by_kind(scan.count);
    stats_dict["dtypes_weighted_cnt_dict"] = counts_by_kind(scan.weighted);
    stats_dict["weird_new_missing_values_list"] = weird_new_missing_values_list;
    stats_dict["unique_values_column_flag"] = py::bool_(unique_values_column_flag);
    stats_dict["constant_column_flag"] = py::bool_(constant_column_flag);
    stats_dict["datetime_column_flag"] = datetime_column_flag;
    stats_dict["monotonic_column_flag"] = py::bool_(false);
    stats_dict["contiguous_column_flag"] = py::bool_(false);
    return py::make_tuple(missing_values, dtype_str_final, stats_dict);
}

}  // namespace

void define_numpy_whatis(py::module_ &m) {
    def_function(m, Named("numpy_whatis").annotate("X", ndarray_annotation()), &numpy_whatis,
                 py::arg("X"),
                 py::arg("missing_values_reference_list") = py::none(),
                 py::arg("stop_at_one_missing_value_flag") = false, py::arg("debug") = false,
                 py::arg("use_dtype_str1_flag") = true, py::arg("return_stats_flag") = false);
}

}  // namespace kestro::quendry
