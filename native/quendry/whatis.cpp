// numpy_whatis: the kind of a column and the markers that mean missing in
// it, from one pass over its sorted distinct values.
#include "common/distinct.hpp"
#include "common/py/errors.hpp"
#include "common/py/native_identity.hpp"
#include "common/py/pyclass.hpp"
#include "common/text/text_compare.hpp"
#include "quendry/kind_scan.hpp"
#include "quendry/masks.hpp"
#include "quendry/quendry.hpp"

#include <algorithm>
#include <optional>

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

// The distinct texts of X and their counts, leaving out the rows `marked`
// holds true for, as get_unique_values(X[~marked], return_counts=True) gives
// them for an object column of exact str. std::nullopt when that function is
// not this module's own, or X or the mask is not of the kind counted
// natively: the caller then takes the general way.
std::optional<TextCounts> unmarked_texts_counted(const py::object &X, const py::object &marked) {
    if (!is_own_function(ns("get_unique_values"), "get_unique_values") || !py::isinstance<py::array>(X) ||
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

py::object numpy_whatis(py::object X, const py::object &missing_values_reference_list,
                        const py::object &stop_at_one_missing_value_flag, const py::object &debug,
                        const py::object &use_dtype_str1_flag,
                        const py::object &return_stats_flag) {
    reject_pandas_input(X, "numpy_whatis");
    const Trace trace(truthy(debug));
    py::object np = ns("np");
    py::object start_time;
    if (trace) {
        const py::ssize_t row_limit =
            std::min<py::ssize_t>(clamped_index(py::tuple(X.attr("shape"))[0]), 50);
        trace.print(py::str("numpy_whatis(): Starting. Column: ") +
                    py::str(X[first_rows(row_limit)]) + py::str("\n\n"));
        start_time = trace.now();
    }

    // Preparation.
    X = ns("numpy_flatten_column")(X);
    py::object missing_values_list = missing_values_reference_list.is_none()
                                         ? py::object(py::list())
                                         : missing_values_reference_list.attr("copy")();
    py::str dtype_str("Unknown");
    py::str dtype_str1("Unknown");
    py::object dtype = X.attr("dtype");
    if (equals_text(dtype, "float32") || equals_text(dtype, "float16")) {
        X = X.attr("astype")(builtin("float"));
    }

    // Known markers, then the distinct values of what they leave.
    py::object cum_missing_mask_arr;
    py::list missing_reference_values_exist_list;
    py::object X_non_missing;
    py::ssize_t non_missing = 0;
    py::object unique;
    if (truthy(missing_values_list)) {
        py::tuple found = ns("numpy_compute_missing_indicator")(
            X, missing_values_list,
            py::arg("stop_at_one_missing_value_flag") = stop_at_one_missing_value_flag,
            py::arg("debug") = debug);
        cum_missing_mask_arr = found[0];
        missing_reference_values_exist_list = found[2];
        // A column of texts is counted in place, the marked rows skipped,
        // without the copy of the rows left.
        const auto texts = unmarked_texts_counted(X, cum_missing_mask_arr);
        if (texts) {
            unique = py::make_tuple(texts->values, texts->counts);
            non_missing = static_cast<py::ssize_t>(texts->cells);
        } else {
            X_non_missing = X[np.attr("logical_not")(cum_missing_mask_arr)];
            unique = ns("get_unique_values")(X_non_missing, py::arg("return_counts") = true);
        }
    } else {
        // No row counts as missing; null entries are only left out of the
        // distinct values.
        X_non_missing = X;
        cum_missing_mask_arr = np.attr("zeros")(py::len(X), "bool");
        py::list exclusion;
        exclusion.append(np.attr("nan"));
        unique = ns("get_unique_values")(X, py::arg("exclusion_list") = exclusion,
                                         py::arg("return_counts") = true);
    }
    py::object XX = unique[py::int_(0)];
    py::object xx_xounts = unique[py::int_(1)];
    const py::ssize_t distinct = static_cast<py::ssize_t>(py::len(XX));
    if (X_non_missing) {
        non_missing = static_cast<py::ssize_t>(py::len(X_non_missing));
    }

    // Column flags and counters.
    if (non_missing == 0) {
        dtype_str = dtype_str1 = py::str("missing");
    }
    const bool unique_values_column_flag = distinct == non_missing;
    const bool constant_column_flag = distinct == 1 || equals_text(dtype_str, "missing");
    const std::int64_t missing_rows = static_cast<std::int64_t>(py::len(X)) - non_missing;

    // Scan of the distinct values.
    py::object dtype_start_time;
    if (trace) {
        dtype_start_time = trace.now();
        trace.print(py::str("numpy_whatis():Start finding dtype on") + py::str(py::int_(distinct)) +
                    py::str(" rows"));
    }
    py::object isint = ns("isint");
    py::object isfloat = ns("isfloat");
    const KindTests tests{np.attr("integer"), ns("numbers").attr("Integral"), np.attr("bool_"),
                          is_own_function(isint, "isint") ? py::object(py::none()) : isint,
                          is_own_function(isfloat, "isfloat") ? py::object(py::none()) : isfloat};
    KindScan scan = scan_kinds(py::array::ensure(XX), py::array::ensure(xx_xounts), tests);
    scan.count[kMissing] = scan.weighted[kMissing] = missing_rows;
    if (distinct > 0) {
        dtype_str = py::str(kKindNames[scan.running]);
    }
    if (trace) {
        trace.print(py::str("numpy_whatis():Ending finding dtype on") +
                    py::str(py::int_(distinct)) + py::str(" rows") +
                    py::str("\nelapsed_time: numpy_isin_elapsed_end(s): ") +
                    trace.since(dtype_start_time));
    }
    if (scan.found_int_str && scan.found_float_str) {
        dtype_str = py::str("float_str");
    }

    // Decision.
    bool start_missing_string_values_list_flag = false;
    dtype_str1 = py::str(kKindNames[decide_kind(scan, start_missing_string_values_list_flag)]);

    // Result.
    py::str dtype_str_final = dtype_str1;
    if (!truthy(use_dtype_str1_flag)) {
        dtype_str_final = dtype_str;
        start_missing_string_values_list_flag = true;
    }
    py::list weird_new_missing_values_list;
    if (scan.new_marker >= 0) {
        weird_new_missing_values_list.append(XX[py::int_(scan.new_marker)]);
    }
    py::list missing_values;
    for (py::handle marker : missing_reference_values_exist_list) {
        missing_values.append(marker);
    }
    if (start_missing_string_values_list_flag) {
        for (py::ssize_t position : scan.plain_texts) {
            missing_values.append(XX[py::int_(position)]);
        }
    }
    for (py::handle marker : weird_new_missing_values_list) {
        missing_values.append(marker);
    }

    // Datetime flag, from at most the first 50 distinct values.
    py::ssize_t check_limit = std::min<py::ssize_t>(distinct, 50);
    py::object datetime_start_time;
    if (trace) {
        trace.print(py::str("numpy_whatis():Starting checking datetime property  on") +
                    py::str(py::int_(check_limit)) + py::str(" rows"));
        datetime_start_time = trace.now();
    }
    py::object datetime_column_flag =
        ns("FCplus").attr("is_column_string_in_datetime_format")(XX[first_rows(check_limit)]);
    if (truthy(datetime_column_flag)) {
        datetime_column_flag = py::bool_(equals_text(dtype_str, "char_str"));
    }
    if (trace) {
        trace.print(py::str("numpy_whatis():Ending checking datetime property  on") +
                    py::str(py::int_(check_limit)) + py::str(" rows") +
                    py::str("\nelapsed_time(s): ") + trace.since(datetime_start_time));
    }

    // Order and contiguity are not tested.
    check_limit = std::min<py::ssize_t>(non_missing, 50);
    if (trace) {
        const py::str limit{py::int_(check_limit)};
        trace.print(py::str("numpy_whatis():Starting checking monotonic property  on ") + limit +
                    py::str(" rows"));
        py::object monotonic_start_time = trace.now();
        trace.print(py::str("numpy_whatis():Ending checking monotonic property on ") + limit +
                    py::str(" rows") + py::str("\nelapsed_time(s): ") +
                    trace.since(monotonic_start_time));
        trace.print(py::str("numpy_whatis():Starting checking contiguous property  on ") + limit +
                    py::str(" rows"));
        py::object contiguous_start_time = trace.now();
        trace.print(py::str("numpy_whatis():Ending checking contiguous property on ") + limit +
                    py::str(" rows") + py::str("\nelapsed_time(s): ") +
                    trace.since(contiguous_start_time));
        trace.print(py::str("numpy_whatis():Ending_\nelapsed_time(s): ") + trace.since(start_time));
    }

    if (!truthy(return_stats_flag)) {
        return py::make_tuple(missing_values, dtype_str_final);
    }
    py::dict dtypes_cnt_dict;
    py::dict dtypes_weighted_cnt_dict;
    for (int k = 0; k < kKindCount; ++k) {
        dtypes_cnt_dict[kKindNames[k]] = scan.count[k];
        dtypes_weighted_cnt_dict[kKindNames[k]] = scan.weighted[k];
    }
    py::dict stats_dict;
    stats_dict["dtype_str"] = dtype_str_final;
    stats_dict["missing_values"] = missing_values;
    stats_dict["unique_values"] = XX;
    stats_dict["unique_values_counts"] = xx_xounts;
    stats_dict["missing_mask"] = cum_missing_mask_arr;
    stats_dict["dtypes_cnt"] = dtypes_cnt_dict;
    stats_dict["dtypes_weighted_cnt_dict"] = dtypes_weighted_cnt_dict;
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
