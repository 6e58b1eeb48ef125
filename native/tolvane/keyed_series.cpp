#include "tolvane/keyed_series.hpp"

#include "common/array/array_walk.hpp"
#include "common/array/arrays.hpp"
#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "common/py/native_identity.hpp"
#include "tolvane/group_reduce.hpp"
#include "tolvane/keyed_arrow.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace {

// Whether `value` is a numpy array whose buffer may be read (may_read_buffer)
// of two dimensions with `columns` columns (any number when `columns` is
// negative, at least one).
bool is_matrix(const py::object &value, py::ssize_t columns) {
    if (!may_read_buffer(value)) {
        return false;
    }
    py::array array = py::reinterpret_borrow<py::array>(value);
    return array.ndim() == 2 && (columns < 0 ? array.shape(1) > 0 : array.shape(1) == columns);
}

// Whether `value` is exactly a pandas Series held in a numpy dtype.
bool is_numpy_series(const py::object &value) {
    return is_exact_pandas(value, "Series") &&
           py::isinstance(value.attr("dtype"), ns("np").attr("dtype"));
}

// A numpy-held Series whose index is a plain Index (not a MultiIndex or a
// range) of a numpy dtype.
bool is_keyed_series(const py::object &value) {
    if (!is_numpy_series(value)) {
        return false;
    }
    py::object index = value.attr("index");
    return is_exact_pandas(index, "Index") &&
           py::isinstance(index.attr("dtype"), ns("np").attr("dtype"));
}

// Whether `value` is such a matrix (is_matrix) holding int64 or float64 in
// native byte order.
bool is_numeric_matrix(const py::object &value, py::ssize_t columns) {
    if (!is_matrix(value, columns)) {
        return false;
    }
    const CellType type = classify_dtype(py::reinterpret_borrow<py::array>(value).dtype());
    return !type.swapped && (type.is(CellFamily::Signed, 8) || type.is(CellFamily::Float, 8));
}

// The native lookup of `keys` (a one-dimensional int64 or float64 array) in
// the keyed Series `fitted`, as reindex_on_keys gives it for a Series of
// those keys named `name`: the result's index is a copy of the keys (it must
// not alias the caller's data). Nothing when the lookup leaves it to reindex.
std::optional<py::object> lookup_keyed(const py::object &fitted, const py::object &keys,
                                       const py::object &name) {
    py::object fitted_keys = fitted.attr("index").attr("to_numpy")();
    auto found = lookup_in_table(fitted_keys, fitted.attr("to_numpy")(), keys);
    if (!found) {
        return std::nullopt;
    }
    return keyed_series(*found, name, fitted.attr("name"));
}

// reindex_on_keys for a numeric Series of numeric keys, natively.
std::optional<py::object> try_lookup_numeric_keys(const py::object &fitted, const py::object &keys) {
    if (general_paths_forced() || !is_keyed_series(fitted) || !is_numpy_series(keys)) {
        return std::nullopt;
    }
    return lookup_keyed(fitted, keys.attr("to_numpy")(), keys.attr("name"));
}

}  // namespace

py::object keyed_series(const KeyedValues &keyed, const py::object &key_label,
                        const py::object &value_label) {
    py::object pd = ns("pd");
    // Both arrays are new and owned by the result alone.
    py::object index = pd.attr("Index")(keyed.keys, py::arg("name") = key_label, py::arg("copy") = false);
    return pd.attr("Series")(keyed.values, py::arg("index") = index, py::arg("name") = value_label,
                             py::arg("copy") = false);
}

const char *reduction_method(Reduction how) {
    switch (how) {
        case Reduction::Mean: return "mean";
        case Reduction::Std: return "std";
        case Reduction::Median: return "median";
        case Reduction::Min: return "min";
        case Reduction::Max: return "max";
    }
    return "mean";
}

py::object aggregate_by_key(const py::object &frame, const py::object &columns, Reduction how) {
    py::object grouped = frame.attr("groupby")(columns[py::int_(0)]);
    return grouped.attr(reduction_method(how))()[columns[py::int_(1)]];
}

std::optional<py::object> try_reduce_matrix(const py::object &X, Reduction how) {
    if (general_paths_forced() || !is_numeric_matrix(X, 2)) {
        return std::nullopt;
    }
    if (auto reduced = reduce_by_key(column_slice(X, 0), column_slice(X, 1), how)) {
        return keyed_series(*reduced, py::int_(0), py::int_(1));
    }
    return std::nullopt;
}

std::optional<py::object> try_count_matrix_keys(const py::object &X) {
    if (general_paths_forced() || !is_matrix(X, -1)) {
        return std::nullopt;
    }
    if (auto counted = count_by_key(column_slice(X, 0))) {
        // An array's frame labels its first column 0.
        return keyed_series(*counted, py::int_(0), py::int_(0));
    }
    return std::nullopt;
}

py::object count_first_column(const py::object &frame) {
    py::object label = frame.attr("columns")[py::int_(0)];
    py::list by;
    by.append(label);
    return frame.attr("groupby")(by)[label].attr("count")();
}

std::optional<py::object> try_first_matrix_column(const py::object &X) {
    if (general_paths_forced() || !is_numeric_matrix(X, -1)) {
        return std::nullopt;
    }
    return ns("pd").attr("Series")(column_slice(X, 0), py::arg("name") = py::int_(0),
                                   py::arg("copy") = true);
}

py::object reindex_on_keys(const py::object &fitted, const py::object &keys) {
    if (auto found = try_lookup_numeric_keys(fitted, keys)) {
        return *found;
    }
    if (auto found = try_lookup_arrow_keys(fitted, keys)) {
        return *found;
    }
    return fitted.attr("reindex")(keys);
}

std::optional<py::object> try_transform_matrix(const py::object &self, const py::object &X,
                                               const char *get_val_qualname) {
    if (general_paths_forced() || !is_numeric_matrix(X, -1) ||
        !uses_native_method(self, "get_val", kThisModule, get_val_qualname)) {
        return std::nullopt;
    }
    // The keys are the first column.
    check_columns_against_fit(self, py::reinterpret_borrow<py::array>(X).shape(1), 1);
    py::object aggs = py::getattr(self, "aggs", py::none());
    if (!is_keyed_series(aggs)) {
        return std::nullopt;
    }
    return lookup_keyed(aggs, column_slice(X, 0), py::int_(0));
}

}  // namespace kestro::tolvane
