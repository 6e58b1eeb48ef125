// The binary-ufunc fast path of TA2 and TGen: every candidate pair of a binary
// numpy ufunc on a float64 matrix computed straight into its column of the
// preallocated output matrix and cleaned of NaN and infinities there, instead
// of one new array, one scan, one copy and one join per pair.
//
// One gate, try_binary_ufunc_columns, decides and runs it. Either it runs and
// returns the output matrix, or it declines: it returns nothing and the
// caller's general path runs, as if the gate were not there. It declines
// unless
// - varnel's private switch `_force_general_paths` is false (the tests set it
//   to run every general path on the same cases);
// - X is an ndarray (exactly) of float64 in native byte order with rows;
// - the function is a numpy ufunc (exactly) of two inputs, one output and no
//   core dimensions whose loop for two float64 inputs yields float64;
// - the transform's general path would call that function itself on the
//   column views (BinaryUfuncSite::calls_fun_itself, the transform's own part
//   of the gate) and join the results as the gate lays them out (Join);
// - varnel's own native cleaner is in force; every pair lies inside X.
//
// What it computes is what the general path gives: the same values, dtype and
// memory order.
// - multiply, add, subtract and divide run as one native loop (IEEE
//   arithmetic, as numpy's loops). The floating-point flags that loop raises
//   are checked against numpy's error state: for a flag numpy would warn or
//   raise for, the gate declines, and the general path warns or raises
//   exactly as before. Every other ufunc is called once per pair on the
//   column views as the general path calls it (same values, same warnings),
//   and its result copied and cleaned into its column.
// - The cleaning writes +0 over NaN and infinities, as
//   DataUtils.replace_nan_and_inf does; X itself is copied as it is.
// - The output is laid out as numpy's concatenation of X and the new columns
//   would be laid out (joined_in_fortran_order).
//
// The caller names and describes the new columns.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>

#include "varnel/new_blocks.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel::support {
namespace py = pybind11;

// How the candidates of a transform name their columns.
enum class PairItems {
    first_two,    // a tuple of two or more items, the first two read (TA2)
    exactly_two,  // a tuple of two items, one per argument (TGen)
};

// The transform's own part of the gate.
struct BinaryUfuncSite {
    // How the general path joins X and the new columns: Join::base_class
    // (ossery's join, see ossery_join_in_force) or Join::concatenate.
    Join join;
    PairItems items;
    // Whether the general path calls `fun` itself, as it is, on the column
    // views of each candidate (no override of the transform's own steps in
    // the way, no copy of `fun` per candidate, no named Series).
    bool (*calls_fun_itself)(const py::object &self, const py::object &fun);
};

// The output matrix of the fast path (X and the new columns, or the new
// columns alone as `return_new_cols_only` says), or nothing when the gate
// declines. `pairs` is the transform's list of candidates and self.fun the
// function.
std::optional<py::array> try_binary_ufunc_columns(const py::object &self, const py::object &X,
                                                  const py::list &pairs,
                                                  const py::object &return_new_cols_only,
                                                  const BinaryUfuncSite &site);

// Whether the join of Join::base_class is ossery's
// TavironTransformer.safe_computed_columns, whose layout the gate rebuilds:
// the new one-column blocks in one numpy.concatenate(axis=1), then X and that
// matrix in another (the blocks alone when new columns only are asked for),
// with ossery's `numpy` the numpy module. True when self's
// safe_computed_columns is ossery's own native one and ossery's namespace
// still binds `numpy` to numpy.
bool ossery_join_in_force(const py::object &self);

}  // namespace kestro::varnel::support
