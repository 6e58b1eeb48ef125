// The route of a generating transform's result to new columns of the output
// matrix: shape, private copy, clean, name, describe, store, join.
//
// - Shape (new_block): a function's values (TA1, TA2, TAM; a scipy sparse
//   answer as its dense array) become a block of rows x outputs with one
//   value per row of X, or ValueError; a result of any
//   kind (TB1, TGen: sparse matrices, tuples, frames, ...) is normalised by the
//   exact name of its type.
// - Private copy and cleaning (clean_block, the one cleaner): NaN and
//   infinities become 0 through varnel's DataUtils.replace_nan_and_inf, after
//   a native scan shows there is something to clean. The caller's matrix and
//   read-only arrays are never written; the two privacy rules say whose other
//   arrays may be (Privacy).
// - Names and descriptions (NewColumns): proposed names made unique against
//   the input names and every name handed out, with a hash set (O(1) per
//   name; a clash is resolved by DataUtils.get_unique_column_name exactly as
//   with a list); function nodes or leaves; one store of the three new_column_
//   attributes.
// - Join (join_new_columns): X followed by the blocks, or the blocks alone.
//
// Every name of varnel (DataUtils, TGen, the JSON constants, numpy, pandas)
// is looked up in varnel's namespace at the moment of use.
#pragma once

#include <pybind11/pybind11.h>

#include "varnel/varnel.hpp"

namespace kestro::varnel::support {
namespace py = pybind11;

// --- shape and cleaning -----------------------------------------------------------------

// Whose arrays the cleaning may write (never the caller's matrix, never a
// read-only array).
enum class Privacy {
    // A function's or estimator's fresh result is cleaned in place; a block
    // that is read-only or shares memory with X is copied first (TA1, TA2, TAM).
    own_result,
    // No array is written: a block with something to clean is copied first,
    // and an object block of real numbers (or None) is cleaned as a float64
    // copy (TB1, TGen).
    never_written,
};

// `block` (usually two-dimensional) with NaN and infinities replaced by 0
// under `privacy`. A block with nothing to replace comes back as it is (after
// the copy own_result makes of a shared or read-only block). Anything else
// than a numpy array, and object blocks holding anything but real numbers, go
// to the cleaner as they are, whose errors are numpy's.
py::object clean_block(const py::object &block, Privacy privacy, const py::object &X);

// varnel's DataUtils.replace_nan_and_inf on `block` itself, skipped when a
// native scan shows there is nothing to replace (integer blocks, finite
// floats).
py::object clean_in_place(const py::object &block);

// How a result becomes a block.
enum class Shape {
    // A function's values: a one-dimensional result becomes one column, a
    // pandas DataFrame or Series its values, anything else np.asarray of it;
    // ValueError naming `who` unless the block has one row per row of X.
    values,
    // Any estimator or n-ary result, by the exact name of its type: a
    // csr_matrix and any unlisted type through `toarray()`; a tuple whose
    // first item is a pandas Series as the values of
    // TGen.get_df_from_tuple_of_series over all its items; any other tuple as
    // its items side by side (a one-dimensional item is one column); an
    // ndarray as itself; a DataFrame as its values; a Series as one column. A
    // one-dimensional array becomes one column. Errors (no `toarray`, items of
    // unequal length) are those of the calls made.
    any_result,
};

// The new block of a result: shaped as `shape` says, then cleaned
// (values: Privacy::own_result; any_result: Privacy::never_written).
py::object new_block(const py::object &result, const py::object &X, Shape shape,
                     const char *who);

// The number of output columns of a two-dimensional block.
py::ssize_t block_width(const py::object &block);

// --- names and descriptions ---------------------------------------------------------------

// Makes proposed names unique against the names already in use (the input
// column names, then every name it handed out), with a hash set.
class UniqueNames {
   public:
    explicit UniqueNames(const py::object &existing_names);
    py::object make(const py::object &proposed);

   private:
    py::set used_;
};

// {"output_index": j}
py::dict output_index_entry(py::ssize_t j);

// A function node: functionName -> name, type -> function, parameter -> params.
py::dict function_node(const py::object &name, const py::list &params);

// Output j of a block of several, in the description (TA1, TA2, TGen: the
// parameter list starts with the output-index entry; TB1: the function name
// is name_j).
enum class Outputs { indexed_parameter, numbered_function };

// The order in which store() sets the three attributes.
enum class StoreOrder { names_first, dtypes_first };

// Names, dtypes and descriptions of the new columns of one transform call.
class NewColumns {
   public:
    explicit NewColumns(const py::object &input_names) : unique_(input_names) {}

    // The columns of one candidate's block: a block of one column is named
    // `name` + inner, with one function node over `inputs`; output j of a
    // block of k columns is named `name` + "_" + j + inner, described as
    // `outputs` says. `inner` is the parenthesised input text.
    void add_function_outputs(const py::object &block, const py::object &name,
                              const py::object &inner, const py::list &inputs, Outputs outputs);

    // The same for a block of `width` columns of `dtype` that is not built
    // as an array of its own (the fast paths write into the output matrix).
    void add_function_outputs(py::ssize_t width, const py::object &dtype, const py::object &name,
                              const py::object &inner, const py::list &inputs, Outputs outputs);

    // Output i of `block` named `name` + "_" + i, described by a leaf of its
    // final name (DataUtils.get_json_for_name).
    void add_leaves(const py::object &block, const py::object &name);

    // self.new_column_names_, self.new_column_dtypes_ and
    // self.new_column_as_json_objects_ (names first, or dtypes first).
    void store(const py::object &self, StoreOrder order = StoreOrder::names_first) const;

   private:
    UniqueNames unique_;
    py::list names_, dtypes_, descriptions_;
};

// The new columns of TA1 and TA2, one block per candidate: a candidate is one
// input column position or a tuple of them (in argument order), named `name`
// + "(" + the input names joined by `separator` + ")". Stores the three
// attributes, names first, once every name is made.
void record_new_columns(const py::object &self, const py::list &candidates,
                        const py::list &blocks, const char *separator);

// The same when every candidate's block is one column of `dtype`.
void record_one_column_each(const py::object &self, const py::list &candidates,
                           const py::object &dtype, const char *separator);

// --- join ---------------------------------------------------------------------------------

// How the new blocks join X.
enum class Join {
    // The base class's safe_computed_columns(blocks, X, return_new_cols_only),
    // looked up on self (TA1, TA2).
    base_class,
    // Blocks with columns only, in one numpy concatenation after X (or alone);
    // no such block: safe_computed_columns (TB1, TGen).
    concatenate,
    // The one block itself when new columns only are asked for, else X and
    // the block in one concatenation, even when the block has no column (TAM).
    one_block,
};

// A scipy sparse matrix X (TAM, TB1, TGen) cannot join the blocks in numpy's
// concatenation: there it raises the "pass X.toarray()" TypeError of
// accept_input naming `who`; the new columns alone, or X alone when no block
// has a column, are returned as for an array.
py::object join_new_columns(const py::object &self, const py::list &blocks, const py::object &X,
                            const py::object &return_new_cols_only, Join join, const char *who);

}  // namespace kestro::varnel::support
