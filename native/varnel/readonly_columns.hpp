// How the generating transforms of varnel (TA1, TA2, TAM, TB1, TGen) read the
// caller's matrix and hand its columns to user code (predicates, functions,
// estimators).
//
// A column reaches user code as a read-only view of the caller's matrix (the
// same memory, no copy): a function that writes into its argument meets
// numpy's read-only error instead of rewriting the caller's data. When the
// matrix holds objects (a mixed frame's values), a column whose recorded dtype
// is numeric is converted to that dtype (a new array), as it would come from a
// numeric matrix; a recorded pandas nullable or Arrow numeric dtype gives its
// numpy counterpart, with float64 and NaN where an integer column misses a
// cell. Functions that read a column's name or date accessors get a named
// pandas Series over the view.
//
// Every name of varnel (numpy, pandas, prandel, zorvel) is looked up in
// varnel's namespace at the moment of use.
#pragma once

#include <pybind11/pybind11.h>

#include "varnel/varnel.hpp"

namespace kestro::varnel::support {
namespace py = pybind11;

// X.shape[1]
py::ssize_t column_count(const py::object &X);

// X[:, j] (or X[:, ids] for a list of ids)
py::object column_slice(const py::object &X, const py::object &j);

// Column j of a numpy matrix X as a read-only view (the same memory, no copy):
// a function or predicate that writes into its argument (`col *= 2`, a ufunc
// given the column as `out`) meets numpy's read-only error instead of
// rewriting the caller's matrix. X other than a numpy array: the slice X[:, j]
// as it comes.
py::object read_only_column(const py::object &X, py::ssize_t j);

// Column j of X as predicates and functions receive it: read_only_column;
// when X holds objects and the recorded dtype is numeric, that slice converted
// to the recorded dtype (a new array). `recorded_dtypes` may be None.
py::object column_of(const py::object &X, py::ssize_t j, const py::object &recorded_dtypes);

// Columns `ids` of X, in this order, as an estimator receives them: the
// two-dimensional slice X[:, ids]; when X holds objects and every one of these
// columns has a numeric recorded dtype, the columns converted as column_of
// converts them, side by side in their common dtype (a new array).
// `recorded_dtypes` may be None.
py::object columns_of(const py::object &X, const py::list &ids,
                      const py::object &recorded_dtypes);

// Whether X is an array (or frame values) of Python objects.
bool holds_objects(const py::object &X);

// The dtypes that transform converts an object matrix's columns to: the
// transform's col_dtypes_ when X holds objects, else None (columns as they are).
py::object recorded_dtypes(const py::object &self, const py::object &X);

// A named pandas Series over `column` (no copy).
py::object named_series(const py::object &column, const py::object &name);

// Whether `fun` is one of the functions that reads a column's name or date
// accessors (zorvel's date_extract; prandel's name-dependent predicates).
bool function_needs_named_series(const py::object &fun);

// A column position as a plain int (operator.index), for a position drawn from
// a descriptor or given as a numpy integer.
py::object plain_index(const py::handle &position);

}  // namespace kestro::varnel::support
