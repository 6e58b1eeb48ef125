// FCplus dataset characterisation: the columns of a matrix that are
// categorical, numerical, missing values or text, and the three whole-matrix
// answers. A one-dimensional matrix is a single column with index 0.
#include "quendry/column_support.hpp"
#include "quendry/fcplus_tests.hpp"

namespace kestro::quendry {
namespace {

bool is_one_dimensional(const py::object &X) { return compares(X.attr("ndim"), py::int_(1), Py_EQ); }

// Calls visit(index, column) for every column of X, in order, until visit
// returns false. `as_matrix` hands a one-dimensional X over as n rows of one
// column.
template <typename Visit>
void for_each_column(const py::object &X, bool as_matrix, Visit &&visit) {
    if (is_one_dimensional(X)) {
        visit(0, as_matrix ? py::object(X.attr("reshape")(-1, 1)) : X);
        return;
    }
    const py::ssize_t columns =
        sized_index(py::int_(X.attr("shape")[py::int_(1)]), PyExc_OverflowError);
    const py::slice all{py::none(), py::none(), py::none()};
    for (py::ssize_t j = 0; j < columns; ++j) {
        if (!visit(j, py::object(X[py::make_tuple(all, py::int_(j))]))) {
            return;
        }
    }
}

bool is_text_kind(const py::object &dtype_str) {
    return equals_text(dtype_str, "char_str") || equals_text(dtype_str, "int_str") ||
           equals_text(dtype_str, "float_str");
}

// The columns for which the FCplus column test `test` answers true.
py::list columns_passing(const char *test, const py::object &X, const py::object &markers) {
    py::list found;
    for_each_column(X, true, [&](py::ssize_t j, const py::object &column) {
        if (truthy(fcplus(test)(column, py::arg("missing_values_reference_list") = markers))) {
            found.append(py::int_(j));
        }
        return true;
    });
    return found;
}

// The columns whose (markers found, kind) satisfy `counts`; with `first_only`
// the walk ends at the first one.
template <typename Counts>
py::list columns_counted(const py::object &X, const py::object &missing_values_reference_list,
                         bool first_only, Counts &&counts) {
    const py::object markers = resolve_markers(missing_values_reference_list);
    py::list found;
    for_each_column(X, false, [&](py::ssize_t j, const py::object &column) {
        const auto [misslist, dtype_str] = whatis_pair(column, markers);
        if (counts(misslist, dtype_str)) {
            found.append(py::int_(j));
            return !first_only;
        }
        return true;
    });
    return found;
}

bool holds_missing(const py::object &misslist, const py::object &) { return truthy(misslist); }
bool holds_text(const py::object &, const py::object &dtype_str) { return is_text_kind(dtype_str); }
bool not_preprocessed(const py::object &misslist, const py::object &dtype_str) {
    return truthy(misslist) || is_text_kind(dtype_str);
}

}  // namespace

py::list find_categorical_columns(const py::object &X, const py::object &missing_values_reference_list) {
    accept_input(X, "FCplus.find_categorical_columns", SparseInput::kRefused, FrameInput::kTaken);
    return columns_passing("is_column_categorical", X, missing_values_reference_list);
}

py::list find_numerical_columns(const py::object &X, const py::object &missing_values_reference_list) {
    accept_input(X, "FCplus.find_numerical_columns", SparseInput::kRefused, FrameInput::kTaken);
    return columns_passing("is_numerical", X, missing_values_reference_list);
}

py::list get_dataset_missing_columns(const py::object &X, const py::object &missing_values_reference_list) {
    accept_input(X, "FCplus.get_dataset_missing_columns", SparseInput::kRefused, FrameInput::kTaken);
    return columns_counted(X, missing_values_reference_list, false, holds_missing);
}

py::list get_dataset_non_numeric_columns(const py::object &X,
                                         const py::object &missing_values_reference_list) {
    accept_input(X, "FCplus.get_dataset_non_numeric_columns", SparseInput::kRefused, FrameInput::kTaken);
    return columns_counted(X, missing_values_reference_list, false, holds_text);
}

// True when no column holds a missing value (the answer is False as soon as
// one does).
py::object is_dataset_missing(const py::object &X, const py::object &missing_values_reference_list) {
    accept_input(X, "FCplus.is_dataset_missing", SparseInput::kRefused, FrameInput::kTaken);
    return py::bool_(columns_counted(X, missing_values_reference_list, true, holds_missing).empty());
}

py::object is_dataset_numeric(const py::object &X, const py::object &missing_values_reference_list) {
    accept_input(X, "FCplus.is_dataset_numeric", SparseInput::kRefused, FrameInput::kTaken);
    return py::bool_(columns_counted(X, missing_values_reference_list, true, holds_text).empty());
}

py::object is_dataset_preprocessed(const py::object &X, const py::object &missing_values_reference_list) {
    accept_input(X, "FCplus.is_dataset_preprocessed", SparseInput::kRefused, FrameInput::kTaken);
    return py::bool_(columns_counted(X, missing_values_reference_list, true, not_preprocessed).empty());
}

}  // namespace kestro::quendry
