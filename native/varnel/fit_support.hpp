// The skeleton of varnel's generating transforms (TA1, TA2, TAM, TB1, TB2,
// TGen) up to the end of fit: construction pieces, the one eligibility scan,
// the fit skeleton and the methods every one of them binds alike.
//
// - Construction: uid and long_name, the stored column description, the
//   feature-constraint lists, the default name of an estimator.
// - Eligibility of column j for one argument position (ColumnTest): the dtype
//   test (str(col_dtypes[j]) in the position's datatypes, expanded by
//   resolve_basic_datatypes at each test or as fit expanded them; pandas'
//   nullable and Arrow numbers match their numpy counterparts too, "Int64"
//   matches "int64", and a numpy dtype in the other byte order its twin in
//   this machine's order, ">f8" matches "float64"), then the
//   transform's own predicate method, which walks the feature constraints with
//   the graph's cache protocol (all_constraints_satisfied): only the False
//   object itself rejects a column.
// - The fit skeleton: start_fit (matrix check, then the column metadata in
//   force), choose_candidates (the descriptor, the graph's cap, else the full
//   enumeration), the apply_all rule for one-column matrices, and the record of
//   fit's width that transform checks against.
//
// Every name of varnel (DataUtils, resolve_basic_datatypes,
// CandidatesSpaceDescriptor, uuid) is looked up in varnel's namespace at the
// moment of use.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "common/py/accepted_input.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel::support {
namespace py = pybind11;

// --- construction -------------------------------------------------------------------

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

// The name of an estimator given as a class (the class's own __name__) or as
// an instance (its class's __name__).
py::object estimator_name(const py::object &class_or_obj);

// Looks up `fun.<attribute>`; only an AttributeError becomes None.
py::object attribute_or_none(const py::object &fun, const char *attribute);

// --- eligibility ----------------------------------------------------------------------

// `dtype_text` is in resolve_basic_datatypes(datatypes), expanded afresh
// (data_utils::dtype_text_in: "Int64" and ">i8" match "int64" too).
bool dtype_matches(const py::object &datatypes, const py::str &dtype_text);

// The predicate walk over `feat_constraints` for one column, with the graph's
// cache protocol: a cached answer when the graph has one, otherwise the
// predicate's own answer, recorded in the graph. Only the False object rejects.
// A predicate that reads the column's name gets a named pandas Series, which a
// scipy sparse column cannot become: it is refused under the predicate's name
// ("<predicate> expects a dense numpy array, ...").
py::bool_ all_constraints_satisfied(const py::object &feat_constraints, const py::object &tgraph,
                                    const py::object &column, const py::object &col_name);

// Prints `first` and `second` on a line each (diagnostics before a re-raise).
void print_two(const py::object &first, const py::object &second);

// How one argument position of a transform tests a column.
struct ColumnTest {
    // What a failing read of col_dtypes[j] prints before the error goes on.
    enum class Report {
        nothing,
        column_count_and_column,  // X.shape[1], then X[:, j]
        names_and_column,         // str(col_names), then X[:, j]
    };

    py::object datatypes;      // the datatype names of the position
    bool expand = true;        // through resolve_basic_datatypes at each test
    py::object satisfied;      // the predicate method: satisfied(column, name)
    py::object constraints;    // when set: satisfied(constraints, column, name)
    Report report = Report::nothing;
    // The entry point that reads a sparse matrix's columns where they qualify
    // (TB1.fit, TGen.fit): a format scipy cannot index by column is refused
    // (read_columns_by_position) at the first column whose dtype passes, and
    // taken where none does. A predicate that refuses the sparse column it is
    // handed ("<predicate> expects a dense numpy array, ...") has its refusal
    // said again under this name; a predicate that reads it answers as usual.
    const char *reader = nullptr;
};

// Whether column j of X qualifies: the dtype test, then (only when it passes)
// the predicate method on column_of(X, j, col_dtypes) and col_names[j]. With
// a `reader`, a scipy sparse X's column that a predicate refuses raises the
// TypeError of accept_input's refusal naming the reader instead.
bool eligible(const ColumnTest &test, const py::object &X, py::ssize_t j,
              const py::object &col_names, const py::object &col_dtypes);

// Whether the column labelled `label` of the frame df qualifies: the dtype
// test on str(df[label].dtype), then the predicate method on the Series
// df[label] alone (its name is its label).
bool eligible_in_frame(const ColumnTest &test, const py::object &df, const py::handle &label);

// The eligible columns of X, ascending, as plain ints.
py::list eligible_columns(const ColumnTest &test, const py::object &X,
                          const py::object &col_names, const py::object &col_dtypes);

// --- fit ------------------------------------------------------------------------------

// Raises a ValueError naming `who` unless X has exactly two dimensions. The
// columns are read by position, so a pandas DataFrame first raises the
// TypeError of accept_input naming `who`, and so does a scipy sparse matrix
// as `sparse` says: TAM reads its columns (X[:, columns] to its estimator),
// FS3 hands them on; TB1 and TGen read them where one qualifies
// (read_columns_by_position), handing them to estimators and functions that
// may take them; TA1 and TA2 read its cells one column at a time through
// functions that do not take it. FS3.transform checks its input here too.
void require_matrix(const py::object &X, const char *who, SparseInput sparse);

// The columns of X are about to be read by position, for `who` (TB1, TGen),
// when there are `candidates` (the columns or tuples of columns chosen): a
// scipy sparse matrix must then be of a format scipy indexes by column
// (accept_input, kReadByColumn). With none, nothing is read and X, in any
// format, comes back as it is.
void read_columns_by_position(const py::object &X, const char *who, const py::object &candidates);

// The column metadata in force for `fit`: a None argument falls back on the
// attribute of the same name; missing descriptions become leaves of the
// names (DataUtils.get_json_for_name). Stores col_names and col_dtypes (over
// the constructor's values), then col_names_, col_dtypes_ and
// col_as_json_objects_.
void store_fit_metadata(const py::object &self, py::object col_names, py::object col_dtypes,
                        py::object col_as_json_objects);

// The column names and dtypes that fit works with (self.col_names and
// self.col_dtypes as store_fit_metadata left them).
struct FitMetadata {
    py::object col_names;
    py::object col_dtypes;
};

// The start of every generating transform's fit: require_matrix, then
// store_fit_metadata; gives the metadata in force.
FitMetadata start_fit(const py::object &self, const py::object &X, const char *who,
                      SparseInput sparse, const py::object &col_names,
                      const py::object &col_dtypes, const py::object &col_as_json_objects);

// The candidates the graph's cap leaves: None without a graph, without a cap
// or when the base class's reduction does not apply; otherwise the sample the
// base class draws from `descriptor`.
py::object capped_candidates(const py::object &self, const py::object &descriptor);

// How choose_candidates stores one candidate (null: as it comes).
using CandidateForm = py::object (*)(const py::handle &candidate);

// The candidates of fit, stored in self.<attribute>: the attribute is set to
// None, then to the capped draw from get_candidates_space_descriptor (each
// drawn candidate in `drawn_form`) when the graph caps the count, else to
// get_candidates (each candidate in `enumerated_form`). Both methods are
// looked up on self, so overrides are honoured.
void choose_candidates(const py::object &self, const py::object &X, const py::object &col_names,
                       const py::object &col_dtypes, const char *attribute,
                       CandidateForm drawn_form, CandidateForm enumerated_form);

// get_candidates' check that a fresh descriptor counts the `count` candidates
// just enumerated: AssertionError without message otherwise; skipped, like a
// plain assertion, when the interpreter runs with assertions disabled.
void check_enumeration(const py::object &self, const py::object &df, const py::object &col_names,
                       const py::object &col_dtypes, size_t count);

// How the apply_all messages join the transform's name: as str(name), or with
// Python's `+` (a name that is not text then raises TypeError).
enum class NameJoin { as_text, with_plus };

// fit with apply_all false: a one-column matrix gives self.<attribute> = [0]
// and true; a wider (or empty) one prints "More columns than 1 provided for
// apply_all in transform <name>" and gives false (fit then returns None).
bool take_the_only_column(const py::object &self, const py::object &X, const char *attribute,
                          NameJoin join);

// transform with apply_all the False object and a matrix of other than one
// column: prints " More than admissible number of columns provided for
// transform with apply_all=False for transform <name>" and gives true
// (transform then returns None).
bool refuses_wider_matrix(const py::object &self, const py::object &X, NameJoin join);

// The end of a successful fit: records X's number of columns
// (record_fitted_columns).
void record_fit_width(const py::object &self, const py::object &X);

// The start of transform, before any column is read: the columns that
// `candidates` (column positions, or tuples of them) read must exist in X, or
// IndexError names both counts when X is narrower than the matrix of fit
// (check_columns_against_fit).
void check_fit_width(const py::object &self, const py::object &X, const py::list &candidates);

// A CandidatesSpaceDescriptor (as varnel binds it now) with one dimension per
// argument, in order.
template <typename... Dims>
py::object descriptor_of(const Dims &...dims) {
    py::object descriptor = ns("CandidatesSpaceDescriptor")();
    (descriptor.attr("add_dimension_spec")(dims), ...);
    return descriptor;
}

// --- class bodies -----------------------------------------------------------------------

// The transforms' namestr method: the keys of `namespace_` whose value is
// `obj` itself, in iteration order (the instance is not used).
py::list namestr(const py::object &self, const py::object &obj, const py::object &namespace_);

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

}  // namespace kestro::varnel::support
