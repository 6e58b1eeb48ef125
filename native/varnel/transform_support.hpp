// Pieces shared by the generating transforms of varnel (TA1, TA2, TAM and the
// estimator and n-ary transforms built on the same pattern).
//
// What lives here:
//   - eligibility of a column: the dtype test through resolve_basic_datatypes
//     and the feature-constraint predicates with the graph's cache protocol
//     (only the False object itself rejects a column);
//   - the column handed to predicates and to a transform's function: the
//     matrix's one-dimensional slice, converted to its recorded numeric dtype
//     when the matrix holds objects, or a named pandas Series (a view) for the
//     predicates and functions that read a column's name or date accessors;
//   - the new block a function produced: one or several output columns, made
//     private (copied) when it shares memory with the caller's matrix or is
//     read-only, then cleaned of NaN and infinities by varnel's DataUtils
//     (a native scan first: a block with nothing to clean is left as it is);
//   - naming: proposed names made unique against a hash set of the names in
//     use, O(1) per name; a clash is resolved by DataUtils.get_unique_column_name
//     exactly as with a list;
//   - column descriptions (function nodes, output-index entries);
//   - the process-pool path: one pool per call, closed by its context manager
//     even when a worker raises, results in the order of the items.
//
// Every name of varnel (DataUtils, resolve_basic_datatypes, the constants,
// numpy, pandas, multiprocessing, prandel, zorvel) is looked up in varnel's
// namespace at the moment of use.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "varnel/varnel.hpp"

namespace kestro::varnel::support {
namespace py = pybind11;

// Whether plain assertions run (the interpreter's __debug__).
bool assertions_enabled();

// Raises AssertionError without a message, as a failing plain assertion does.
[[noreturn]] void raise_assertion_error();

// Raises a ValueError naming `who` unless X has exactly two dimensions.
void require_matrix(const py::object &X, const char *who);

// The column metadata in force for `fit`: a None argument falls back on the
// attribute of the same name; missing descriptions become leaves of the
// names (DataUtils.get_json_for_name). Stores col_names and col_dtypes (over
// the constructor's values), then col_names_, col_dtypes_ and
// col_as_json_objects_.
void store_fit_metadata(const py::object &self, py::object col_names, py::object col_dtypes,
                        py::object col_as_json_objects);

// The start of every generating transform's fit: require_matrix, then
// store_fit_metadata.
void start_fit(const py::object &self, const py::object &X, const char *who,
               const py::object &col_names, const py::object &col_dtypes,
               const py::object &col_as_json_objects);

// The candidates the graph's cap leaves: None without a graph, without a cap
// or when the base class's reduction does not apply; otherwise the sample the
// base class draws from `descriptor`.
py::object capped_candidates(const py::object &self, const py::object &descriptor);

// get_candidates' check that a fresh descriptor counts the `count` candidates
// just enumerated: AssertionError without message otherwise; skipped, like a
// plain assertion, when the interpreter runs with assertions disabled.
void check_enumeration(const py::object &self, const py::object &df, const py::object &col_names,
                       const py::object &col_dtypes, size_t count);

// --- eligibility --------------------------------------------------------------

// str(col_dtypes[j]) is in resolve_basic_datatypes(datatypes), expanded afresh.
bool dtype_matches(const py::object &datatypes, const py::object &dtype_text);

// The predicate walk over `feat_constraints` for one column, with the graph's
// cache protocol: a cached answer when the graph has one, otherwise the
// predicate's own answer, recorded in the graph. Only the False object rejects.
py::bool_ all_constraints_satisfied(const py::object &feat_constraints, const py::object &tgraph,
                                    const py::object &column, const py::object &col_name);

// --- columns ------------------------------------------------------------------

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

// A named pandas Series over `column` (no copy).
py::object named_series(const py::object &column, const py::object &name);

// Whether `fun` is one of the functions that reads a column's name or date
// accessors (zorvel's date_extract; prandel's name-dependent predicates).
bool function_needs_named_series(const py::object &fun);

// --- new blocks ---------------------------------------------------------------

// The result of a transform's function as a two-dimensional block of
// rows x outputs: a one-dimensional result becomes one column, a pandas
// DataFrame or Series its values. The block is private (a copy when it shares
// memory with X or cannot be written) and cleaned of NaN and infinities by
// varnel's DataUtils.replace_nan_and_inf. Raises ValueError when the result
// does not have one value per row of X.
py::object clean_new_block(const py::object &result, const py::object &X, const char *who);

// varnel's DataUtils.replace_nan_and_inf on `block`, skipped when a native
// scan shows there is nothing to replace (integer blocks, finite floats).
py::object clean_in_place(const py::object &block);

// The number of output columns of a block made by clean_new_block.
py::ssize_t block_width(const py::object &block);

// --- naming and descriptions ---------------------------------------------------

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

// Names, dtypes and descriptions of the new columns of one candidate: a block
// of one column gets `name` + inner, one node over `inputs`; a block of k
// columns gets `name` + "_" + j + inner and nodes whose parameter list starts
// with the output-index entry for j. `inner` is the parenthesised input text.
void describe_block(const py::object &block, const py::object &name, const py::object &inner,
                    const py::list &inputs, UniqueNames &names, py::list &out_names,
                    py::list &out_dtypes, py::list &out_descriptions);

// Names, dtypes and descriptions of the new blocks, one block per candidate:
// a candidate is one input column position or a tuple of them (in argument
// order), named `name` + "(" + the input names joined by `separator` + ")"
// with the multi-output form of describe_block. Stores new_column_names_,
// new_column_dtypes_ and new_column_as_json_objects_, in that order, once
// every name is made.
void record_new_columns(const py::object &self, const py::list &candidates,
                        const py::list &blocks, const char *separator);

// The transforms' namestr method: the keys of `namespace_` whose value is
// `obj` itself, in iteration order (the instance is not used).
py::list namestr(const py::object &self, const py::object &obj, const py::object &namespace_);

// Stores the descriptions of the columns a transform made:
// self.new_column_names_, self.new_column_dtypes_ and
// self.new_column_as_json_objects_, in that order.
void store_new_columns(const py::object &self, const py::list &names, const py::list &dtypes,
                       const py::list &jsons);

// --- class bodies ---------------------------------------------------------------

// The methods every generating transform binds with the same parameters:
// transform(X, n_jobs=1, return_new_cols_only=False);
// get_candidates_space_descriptor and get_candidates (df, col_names, col_dtypes);
// fit(X, y=None, col_names=None, col_dtypes=None, col_as_json_objects=None).
template <typename Func>
void add_transform_method(ClassBuilder &cls, Func &&f) {
    cls.method("transform", std::forward<Func>(f), py::arg("self"), py::arg("X"),
               py::arg("n_jobs") = 1, py::arg("return_new_cols_only") = false);
}

template <typename Descriptor, typename Candidates>
void add_candidate_methods(ClassBuilder &cls, Descriptor &&descriptor, Candidates &&candidates) {
    cls.method("get_candidates_space_descriptor", std::forward<Descriptor>(descriptor),
               py::arg("self"), py::arg("df"), py::arg("col_names"), py::arg("col_dtypes"));
    cls.method("get_candidates", std::forward<Candidates>(candidates), py::arg("self"),
               py::arg("df"), py::arg("col_names"), py::arg("col_dtypes"));
}

template <typename Func>
void add_fit_method(ClassBuilder &cls, Func &&f) {
    cls.method("fit", std::forward<Func>(f), py::arg("self"), py::arg("X"),
               py::arg("y") = py::none(), py::arg("col_names") = py::none(),
               py::arg("col_dtypes") = py::none(), py::arg("col_as_json_objects") = py::none());
}

// --- pool ---------------------------------------------------------------------

// method(item, X) for every item, on a pool of n_jobs worker processes (-1: one
// per CPU), in the order of `items`. The pool serves this call only and is shut
// down by its context manager, also when a worker raises.
py::list pool_map(const py::object &method, const py::list &items, const py::object &X,
                  const py::object &n_jobs);

// Prints `first` and `second` on a line each (diagnostics before a re-raise).
void print_two(const py::object &first, const py::object &second);

}  // namespace kestro::varnel::support

// --- results of estimators and n-ary functions ----------------------------------
namespace kestro::varnel::support {

// The result of an estimator's `transform` or of an n-ary function as a
// two-dimensional numpy array, chosen by the exact name of the result's type:
// a csr_matrix and any unlisted type through `toarray()`; a tuple whose first
// item is a pandas Series as the values of TGen.get_df_from_tuple_of_series
// over all its items; any other tuple as its items side by side (a
// one-dimensional item is one column); an ndarray as itself; a DataFrame as
// its values; a Series as one column. A one-dimensional array becomes one
// column. Errors (no `toarray`, items of unequal length) are those of the
// calls made.
py::object normalise_result(const py::object &result);

// `block` with NaN and infinities replaced by 0 through varnel's
// DataUtils.replace_nan_and_inf, applied to a private copy: an array the
// caller, a function or an estimator owns (or one that is read-only) is never
// written. A block with nothing to replace is returned as it is. An object
// block whose cells are all real numbers or None is cleaned as a float64
// copy; an object block holding anything else goes to the cleaner as it is,
// whose NaN test then raises numpy's TypeError.
py::object clean_private(const py::object &block);

// The transform's result matrix from its list of new blocks: the blocks alone
// when `return_new_cols_only` is true, else X followed by the blocks, joined
// in one numpy concatenation. No block: the base class's safe_computed_columns
// (X itself, or an empty float32 array of X's rows).
py::object assemble_columns(const py::object &self, const py::list &blocks, const py::object &X,
                            const py::object &return_new_cols_only);

}  // namespace kestro::varnel::support

// --- small pieces of every generating transform -----------------------------------
namespace kestro::varnel::support {

// X.shape[1]
py::ssize_t column_count(const py::object &X);

// The end of a successful fit: records X's number of columns
// (record_fitted_columns).
void record_fit_width(const py::object &self, const py::object &X);

// The start of transform, before any column is read: the columns that
// `candidates` (column positions, or tuples of them) read must exist in X, or
// IndexError names both counts when X is narrower than the matrix of fit
// (check_columns_against_fit).
void check_fit_width(const py::object &self, const py::object &X, const py::list &candidates);

// X[:, j] (or X[:, ids] for a list of ids)
py::object column_slice(const py::object &X, const py::object &j);

// prefix + str(name) + "_" + str(uuid.uuid4())
py::str make_uid(const char *prefix, const py::object &name);

// Sets self.uid to make_uid(prefix, name) and self.long_name to the same text.
void set_uid(const py::object &self, const char *prefix, const py::object &name);

// Stores the constructor's column description: self.col_names,
// self.col_dtypes and self.col_as_json_objects, in that order.
void store_column_description(const py::object &self, const py::object &col_names,
                              const py::object &col_dtypes, const py::object &col_as_json_objects);

// A feature-constraint list as stored: None becomes a new empty list.
py::object constraints_or_empty(const py::object &feat_constraints);

// A CandidatesSpaceDescriptor (as varnel binds it now) with one dimension per
// argument, in order.
template <typename... Dims>
py::object descriptor_of(const Dims &...dims) {
    py::object descriptor = ns("CandidatesSpaceDescriptor")();
    (descriptor.attr("add_dimension_spec")(dims), ...);
    return descriptor;
}

// Looks up `fun.<attribute>`; only an AttributeError becomes None.
py::object attribute_or_none(const py::object &fun, const char *attribute);

// The name of an estimator given as a class (the class's own __name__) or as
// an instance (its class's __name__).
py::object estimator_name(const py::object &class_or_obj);

// self.exec_tr(item, X) for every item, in order: on a pool of n_jobs workers
// (pool_map) when `on_pool`, else one after the other in this process.
py::list exec_each(const py::object &self, const py::list &items, const py::object &X,
                   const py::object &n_jobs, bool on_pool);

}  // namespace kestro::varnel::support
