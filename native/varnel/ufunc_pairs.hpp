// The fast path of TA2 and TGen for a binary numpy ufunc on a float64 matrix:
// every candidate pair computed straight into its column of the preallocated
// output matrix and cleaned of NaN and infinities there, instead of one new
// array, one scan, one copy and one join per pair.
//
// - It covers: X an ndarray (exactly) of float64 in native byte order with
//   rows; the function a numpy ufunc (exactly) of two inputs, one output and
//   no core dimensions whose loop for two float64 inputs yields float64;
//   varnel's own native cleaner in force; every pair inside X. Anything else
//   goes the general way, which stays for all the cases it does not cover.
// - multiply, add, subtract and divide run as one native loop (IEEE
//   arithmetic, as numpy's loops). The floating-point flags that loop raises
//   are checked against numpy's error state: a flag numpy would warn or raise
//   for sends the whole call the general way, which warns or raises exactly
//   as before. Every other ufunc is called once per pair on the column views
//   as the general path calls it (same values, same warnings), and its
//   result copied and cleaned into its column.
// - The cleaning writes +0 over NaN and infinities, as
//   DataUtils.replace_nan_and_inf does; X itself is copied as it is.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "varnel/varnel.hpp"

namespace kestro::varnel::support {
namespace py = pybind11;

// Column pairs (first argument, second argument) as positions in X.
using ColumnPairs = std::vector<std::pair<py::ssize_t, py::ssize_t>>;

// Whether `fun` is a numpy ufunc of two inputs and one output, without core
// dimensions, whose loop for two float64 inputs gives float64.
bool is_float64_binary_ufunc(const py::object &fun);

// Whether X is an ndarray (not a subclass) of two dimensions, at least one
// row, float64 in native byte order.
bool is_plain_float64_matrix(const py::object &X);

// Whether varnel's namespace still has its own DataUtils.replace_nan_and_inf,
// whose cleaning the fast path does natively.
bool native_cleaner_in_force();

// The position `value` as a column of X: a plain index in [0, columns), or -1.
py::ssize_t column_position(const py::handle &value, py::ssize_t columns);

// The column positions of each (a, b, ...) tuple of `pairs` (its first two
// items; `exactly_two` refuses longer tuples), or false when one is not a
// tuple or not a plain position inside X: the general path then runs.
bool pair_positions(const py::list &pairs, py::ssize_t columns, bool exactly_two,
                    ColumnPairs &positions);

// A new float64 matrix of `rows` x `width` (Fortran order when `fortran`),
// with X copied as it is into its first X.shape[1] columns when `with_x`.
py::array new_output(const py::array &X, py::ssize_t width, bool fortran, bool with_x);

// fun(X[:, a], X[:, b]) of every pair, cleaned, into columns first, first+1,
// ... of `out`. False when the general path must run instead (numpy's error
// state asks for a warning or an error the native loop met, or a result that
// is not what the checks promised); `out` is then left partly written.
bool apply_pairs(const py::object &fun, const py::array &X, const ColumnPairs &pairs,
                 py::array &out, py::ssize_t first);

}  // namespace kestro::varnel::support
