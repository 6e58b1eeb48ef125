#include "varnel/readonly_columns.hpp"

#include <string>

#include <pybind11/numpy.h>

#include "common/array/dtype_helpers.hpp"
#include "common/data_utils.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"

namespace kestro::varnel::support {

namespace {

// The recorded dtype (pandas' nullable and Arrow numbers as their numpy
// counterparts) as a numpy dtype when it is a numeric one (signed or unsigned
// integers, floats); None otherwise.
py::object numeric_recorded_dtype(const py::object &recorded) {
    py::object dtype;
    try {
        dtype = ns("np").attr("dtype")(dtype_helpers::numpy_counterpart(recorded));
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return py::none();
    }
    const std::string kind = py::str(dtype.attr("kind"));
    if (kind == "i" || kind == "u" || kind == "f") {
        return dtype;
    }
    return py::none();
}

}  // namespace

py::ssize_t column_count(const py::object &X) {
    py::tuple shape = X.attr("shape");
    return sized_index(py::int_(shape[1]), PyExc_OverflowError);
}

py::object column_slice(const py::object &X, const py::object &j) {
    return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}

bool holds_objects(const py::object &X) {
    if (py::isinstance<py::array>(X)) {
        return py::reinterpret_borrow<py::array>(X).dtype().kind() == 'O';
    }
    py::object dtype = py::getattr(X, "dtype", py::none());
    if (dtype.is_none() || !py::hasattr(dtype, "kind")) {
        return false;
    }
    return std::string(py::str(dtype.attr("kind"))) == "O";
}

py::object recorded_dtypes(const py::object &self, const py::object &X) {
    return holds_objects(X) ? py::object(self.attr("col_dtypes_")) : py::object(py::none());
}

py::object read_only_column(const py::object &X, py::ssize_t j) {
    py::object column = column_slice(X, py::int_(j));
    if (py::isinstance<py::array>(X) && py::isinstance<py::array>(column) && !column.is(X)) {
        // Only this view loses the flag; X and other views keep theirs.
        py::setattr(column.attr("flags"), "writeable", py::bool_(false));
    }
    return column;
}

py::object column_of(const py::object &X, py::ssize_t j, const py::object &recorded_dtypes) {
    py::object column = read_only_column(X, j);
    if (recorded_dtypes.is_none() || !holds_objects(X)) {
        return column;
    }
    // A mixed frame's values: a numeric column reaches predicates and
    // functions in its own dtype, as it would from a numeric matrix.
    py::object recorded = recorded_dtypes[py::int_(j)];
    py::object dtype = numeric_recorded_dtype(recorded);
    if (dtype.is_none()) {
        return column;
    }
    if (!dtype_helpers::numpy_counterpart(recorded).is(recorded)) {
        // pandas' nullable and Arrow numbers: pd.NA cells read as NaN.
        return data_utils::extension_values(ns("pd"), column, recorded);
    }
    return column.attr("astype")(dtype);
}

py::object columns_of(const py::object &X, const py::list &ids,
                      const py::object &recorded_dtypes) {
    if (recorded_dtypes.is_none() || !holds_objects(X) || ids.empty()) {
        return column_slice(X, ids);
    }
    // Converted only when every column is numeric: one array holds one dtype,
    // and a text column keeps the whole slice in objects.
    // Through the list's iterator, as Python's `for` does: `ids` may be the
    // estimator's own list, and the lookups run Python code.
    for (py::handle id : py::iter(ids)) {
        if (numeric_recorded_dtype(recorded_dtypes[id]).is_none()) {
            return column_slice(X, ids);
        }
    }
    py::list columns;
    for (py::handle id : py::iter(ids)) {
        columns.append(column_of(X, sized_index(id, PyExc_IndexError), recorded_dtypes));
    }
    // Side by side in the columns' common dtype, as a numeric frame's values.
    return ns("np").attr("column_stack")(columns);
}

py::object named_series(const py::object &column, const py::object &name) {
    return ns("pd").attr("Series")(column, py::arg("name") = name, py::arg("copy") = false);
}

// Functions of prandel and zorvel that read a column's name (or, for
// date_extract, pandas' date accessors) and so need a named Series.
bool function_needs_named_series(const py::object &fun) {
    py::object prandel = ns("prandel");
    for (const char *name : {"is_epoch", "is_distance", "is_latitude", "is_longitude"}) {
        if (fun.is(prandel.attr(name))) {
            return true;
        }
    }
    return fun.is(ns("zorvel").attr("date_extract"));
}

py::object plain_index(const py::handle &position) {
    return checked(PyNumber_Index(position.ptr()));
}

}  // namespace kestro::varnel::support
