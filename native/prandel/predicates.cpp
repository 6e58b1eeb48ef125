#include "common/py/module.hpp"
#include "prandel/predicates.hpp"

#include <string>

#include "common/distinct.hpp"
#include "common/markers.hpp"
#include "common/array/arrays.hpp"
#include "common/array/dtype_helpers.hpp"
#include "common/data_utils.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/namespace.hpp"
#include "common/py/sparse_storage.hpp"

namespace kestro::prandel {

py::str dtype_text(const py::object &column) {
    const py::object dtype = column.attr("dtype");
    // A numpy dtype in the other byte order is named as its twin in this
    // machine's order (">f8" is a float64).
    if (py::isinstance<py::dtype>(dtype)) {
        return py::str(in_native_order(py::reinterpret_borrow<py::dtype>(dtype)));
    }
    return py::str(dtype);
}

namespace {

// --- minimum tests ----------------------------------------------------------

// Whether the column's minimum compares with 0 as `op` asks. A DataFrame gives
// its per-column minimum (NaN skipped); a scipy sparse matrix, in any format,
// its minimum over stored values and implicit zeros alike, as its dense
// copy's, read in place where its storage is canonical (scipy sums duplicates
// and sorts indices in place to find it: whole_to_read copies a matrix stored
// otherwise); anything else goes through numpy's minimum, which for a Series
// also skips NaN and for an array does not.
py::object minimum_against_zero(const py::object &dfc, int op, const char *predicate) {
    accept_input(dfc, predicate, SparseInput::kRead, FrameInput::kTaken);
    py::object pd = ns("pd");
    py::object minimum;
    if (is_scipy_sparse(dfc)) {
        minimum = whole_to_read(dfc).attr("min")();
    } else if (py::isinstance(dfc, pd.attr("DataFrame"))) {
        const std::size_t columns = py::len(dfc.attr("columns"));
        if (columns != 1) {
            throw py::value_error(std::string(predicate) +
                                  " takes one column; got a DataFrame of " +
                                  std::to_string(columns) + " columns");
        }
        minimum = dfc.attr("min")().attr("iloc")[py::int_(0)];
    } else if (py::isinstance<py::array>(dfc) &&
               py::reinterpret_borrow<py::array>(dfc).dtype().kind() == 'O') {
        // numpy's minimum of an object array keeps the running minimum
        // borrowed from the array while the cells' own comparisons run, and
        // those may rewrite the array: it gets a copy, which holds every cell.
        // pd.NA, which has no order, is NaN in that copy.
        auto nan_copy = missing_as_nan(dfc, MissingAsNaN::kPandasNA);
        minimum = ns("np").attr("min")(nan_copy ? py::object(std::move(*nan_copy))
                                                : py::object(dfc.attr("copy")()));
    } else {
        minimum = ns("np").attr("min")(dfc);
    }
    py::int_ zero(0);
    py::object result = compare(minimum, zero, op);
    // A nullable column with no values has the missing minimum pd.NA, whose
    // comparisons give pd.NA again: like NaN, it is not a passing minimum.
    if (result.is(pd.attr("NA"))) {
        return py::bool_(false);
    }
    return py::bool_(truthy(result));
}

// --- distinct counts --------------------------------------------------------

// Distinct values of `dfc`, at most `stop`, with the diagnostics callers of the
// categorical tests rely on: when counting fails with an ordinary exception
// (numpy.unique cannot order mixed objects, for instance), four lines describe
// the column and the very same exception is raised again. Interrupts and exits
// pass through untouched.
std::size_t reported_count(const py::object &dfc, std::size_t stop) {
    try {
        return count_distinct(ns("np"), dfc, stop, general_paths_forced());
    } catch (py::error_already_set &error) {
        report_and_reraise(error, [&] {
            py::object print = builtin("print");
            py::str message(error.value());
            print(checked(PyUnicode_Concat(py::str("exception ").ptr(), message.ptr())));
            print(py::type::of(dfc));
            print(dfc);
            print(dfc.attr("isnull")().attr("any")());
        });
    }
}

// len(dfc) as the denominator of a share; an empty column divides by zero.
std::size_t row_count(const py::object &dfc) {
    const std::size_t rows = py::len(dfc);
    if (rows == 0) {
        raise_error(PyExc_ZeroDivisionError, "division by zero");
    }
    return rows;
}

// The smallest count k with k / rows >= share in floating point: once k
// distinct values are seen, the share test has failed.
std::size_t first_failing_count(std::size_t rows, double share) {
    const double denominator = static_cast<double>(rows);
    std::size_t k = static_cast<std::size_t>(share * denominator);
    while (k > 0 && static_cast<double>(k - 1) / denominator >= share) {
        --k;
    }
    while (static_cast<double>(k) / denominator < share) {
        ++k;
    }
    return k;
}

// --- dtype and name tests ----------------------------------------------------

py::str name_text(const py::object &column) { return py::str(column.attr("name")); }

}  // namespace

py::object is_positive(const py::object &dfc) {
    return minimum_against_zero(dfc, Py_GT, "is_positive");
}

py::object is_non_negative(const py::object &dfc) {
    return minimum_against_zero(dfc, Py_GE, "is_non_negative");
}

py::object is_not_all_non_negative(const py::object &dfc) {
    return py::bool_(!truthy(ns("is_non_negative")(dfc)));
}

// True for few distinct values, both in number (below 20) and as a share of
// the rows (below 0.1), and for any two-valued column.
py::object is_categorical(const py::object &dfc) {
    accept_input(dfc, "is_categorical", SparseInput::kRefused, FrameInput::kTaken);
    constexpr std::size_t kMaxCategories = 20;
    const std::size_t distinct = reported_count(dfc, kMaxCategories);
    const std::size_t rows = row_count(dfc);
    const double share = static_cast<double>(distinct) / static_cast<double>(rows);
    return py::bool_((distinct < kMaxCategories && share < 0.1) || distinct == 2);
}

// True when fewer than 80% of the rows hold distinct values.
py::object is_lt80pc_unique_int(const py::object &dfc) {
    accept_input(dfc, "is_lt80pc_unique_int", SparseInput::kRefused, FrameInput::kTaken);
    constexpr double kShare = 0.8;
    // The row count only bounds the work here; an object without a length
    // is counted in full and then fails at the division below, as it must.
    std::size_t stop = kCountAll;
    const Py_ssize_t known_rows = PyObject_Size(dfc.ptr());
    if (known_rows < 0) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            throw py::error_already_set();
        }
        PyErr_Clear();
    } else if (known_rows > 0) {
        stop = first_failing_count(static_cast<std::size_t>(known_rows), kShare);
    }
    const std::size_t distinct = reported_count(dfc, stop);
    const std::size_t rows = row_count(dfc);
    return py::bool_(static_cast<double>(distinct) / static_cast<double>(rows) < kShare);
}

py::object is_constant(const py::object &dfc) {
    accept_input(dfc, "is_constant", SparseInput::kRefused, FrameInput::kTaken);
    return py::bool_(count_distinct(ns("np"), dfc, 2, general_paths_forced()) == 1);
}

// Categorical with more than two categories.
py::object is_categorical_mult_cats(const py::object &dfc) {
    accept_input(dfc, "is_categorical_mult_cats", SparseInput::kRefused, FrameInput::kTaken);
    py::object categorical = ns("is_categorical")(dfc);
    if (!truthy(categorical)) {
        return categorical;
    }
    return py::bool_(count_distinct(ns("np"), dfc, 3, general_paths_forced()) > 2);
}

py::object is_not_categorical(const py::object &dfc) {
    accept_input(dfc, "is_not_categorical", SparseInput::kRefused, FrameInput::kTaken);
    return py::bool_(!truthy(ns("is_categorical")(dfc)));
}

// A text column that pandas can read as dates.
py::object is_string_in_datetime_format(const py::object &column) {
    if (!dtype_helpers::is_text_dtype_name(std::string(dtype_text(column)))) {
        return py::bool_(false);
    }
    try {
        data_utils::to_datetime_quietly(ns("pd"), column);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return py::bool_(false);
    }
    return py::bool_(true);
}

// An int64 column whose name marks a time stamp. pandas' nullable and Arrow
// 64-bit integers ("Int64", "int64[pyarrow]") count as int64.
py::object is_epoch(const py::object &column) {
    if (!data_utils::dtype_text_is(dtype_text(column), "int64")) {
        return py::bool_(false);
    }
    // The name is read again for every test.
    if (truthy(name_text(column).attr("endswith")("__dt"))) {
        return py::bool_(true);
    }
    for (const char *word : {"date", "time", "epoch"}) {
        if (contains(name_text(column).attr("lower")(), py::str(word))) {
            return py::bool_(true);
        }
    }
    return py::bool_(false);
}

// A numeric column whose name, before any "(", mentions a distance. pandas'
// nullable and Arrow numbers count as their numpy counterparts.
py::object is_distance(const py::object &column) {
    if (!data_utils::dtype_text_in(ns("DataUtils").attr("NumericDataTypes")(), dtype_text(column))) {
        return py::bool_(false);
    }
    py::object head = name_text(column).attr("split")("(")[py::int_(0)];
    return py::bool_(contains(head, py::str("distance")));
}

}  // namespace kestro::prandel
