/*
 * Holds the shared pieces of varnel's generating transforms, which their bound methods call with
 * self and keep all state on as Python attributes. Construction helpers set identity and column
 * attributes. The eligibility helpers read a column's dtype text, test it against a position's
 * datatypes, and only then call the predicate method, which may in turn walk the feature
 * constraints through the graph's cache. The fit helpers check X, fix the column metadata in
 * force, choose candidates and record X's width for check_fit_width to compare against at
 * transform. store_fit_metadata must run before the candidate methods read self.col_names and
 * self.col_dtypes.
 */
#include "varnel/fit_support.hpp"

#include <algorithm>
#include <string>

#include "common/data_utils.hpp"
#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "varnel/readonly_columns.hpp"

namespace kestro::varnel::support {

// --- construction ---------------------------------------------------------------------

py::str make_uid(const char *prefix, const py::object &name) {
    // The uuid4 suffix keeps each instance's uid distinct even when two share a prefix and a name.
    return py::str(py::str(prefix) + py::str(name) + py::str("_") +
                   py::str(ns("uuid").attr("uuid4")()));
}

void set_uid(const py::object &self, const char *prefix, const py::object &name) {
    // Generated once and stored twice, so uid and long_name hold the same text; calling make_uid
    // twice would give two different uuids.
    py::str uid = make_uid(prefix, name);
    py::setattr(self, "uid", uid);
    py::setattr(self, "long_name", uid);
}

void store_column_description(const py::object &self, const py::object &col_names,
                              const py::object &col_dtypes, const py::object &col_as_json_objects) {
    py::setattr(self, "col_names", col_names);
    py::setattr(self, "col_dtypes", col_dtypes);
    py::setattr(self, "col_as_json_objects", col_as_json_objects);
}

// Each None gets its own new list, so two instances never share one mutable list.
py::object constraints_or_empty(const py::object &feat_constraints) {
    return feat_constraints.is_none() ? py::object(py::list()) : feat_constraints;
}

py::object estimator_name(const py::object &class_or_obj) {
    // PyType_Check is true for any class object, so a class gives its own __name__ while any
    // instance, even a callable one, gives its type's name.
    const bool is_class = PyType_Check(class_or_obj.ptr());
    return is_class ? class_or_obj.attr("__name__")
                    : py::type::of(class_or_obj).attr("__name__");
}

py::object attribute_or_none(const py::object &fun, const char *attribute) {
    // matches also accepts subclasses of AttributeError; any other exception from a property or
    // __getattr__ propagates unchanged.
    try {
        return fun.attr(attribute);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_AttributeError)) {
            throw;
        }
        return py::none();
    }
}

// --- eligibility ----------------------------------------------------------------------

bool dtype_matches(const py::object &datatypes, const py::str &dtype_text) {
    // resolve_basic_datatypes is looked up and called again on every test; a ColumnTest with
    // expand false skips this for lists already resolved.
    return data_utils::dtype_text_in(ns("resolve_basic_datatypes")(datatypes), dtype_text);
}

py::bool_ all_constraints_satisfied(const py::object &feat_constraints, const py::object &tgraph,
                                    const py::object &column, const py::object &col_name) {
    // Without a graph there is no cache: every predicate is evaluated and nothing is recorded.
    const bool has_graph = !tgraph.is_none();
    py::object named;  // built on the first predicate that needs it
    for (py::handle item : feat_constraints) {
        py::object predicate = py::reinterpret_borrow<py::object>(item);
        py::object predicate_name = predicate.attr("__name__");
        py::object answer;
        // The cache is keyed by the predicate's __name__ and the column name, so two predicates
        // sharing a __name__ share one entry.
        if (has_graph &&
            truthy(tgraph.attr("fcache_contains_key")(predicate_name, col_name))) {
            answer = tgraph.attr("does_col_satisfy_fc")(predicate_name, col_name);
        } else {
            if (function_needs_named_series(predicate)) {
                if (!named) {
                    // pandas makes no Series of a scipy sparse column (it has
                    // no length): the predicate refuses it, under its name,
                    // as the predicates that read cells refuse sparse input.
                    if (is_scipy_sparse(column)) {
                        raise_dense_array_expected(std::string(py::str(predicate_name)).c_str());
                    }
                    // Built once per call and reused by every later predicate that needs the name.
                    named = named_series(column, col_name);
                }
                answer = predicate(named);
            } else {
                answer = predicate(column);
            }
            // A freshly computed answer is recorded whatever its value, before the rejection test
            // below.
            if (has_graph) {
                tgraph.attr("add_to_fc_cache")(predicate_name, col_name, answer);
            }
        }
        // Identity with Py_False: 0, None, an empty container or numpy.bool_(False) let the column
        // through. The walk stops at the first rejection, so later predicates are neither
        // evaluated nor cached.
        if (answer.ptr() == Py_False) {
            return py::bool_(false);
        }
    }
    // An empty constraint list accepts every column.
    return py::bool_(true);
}

void print_two(const py::object &first, const py::object &second) {
    py::object print = builtin("print");
    print(first);
    print(second);
}

namespace {

// With expand false, test.datatypes is matched as it stands.
bool dtype_passes(const ColumnTest &test, const py::str &dtype_text) {
    return test.expand ? dtype_matches(test.datatypes, dtype_text)
                       : data_utils::dtype_text_in(test.datatypes, dtype_text);
}

// str(col_dtypes[j]), with the test's report printed when the read fails.
py::str dtype_text_of(const ColumnTest &test, const py::object &X, py::ssize_t j,
                      const py::object &col_names, const py::object &col_dtypes) {
    // With no report wanted, a failing read propagates directly.
    if (test.report == ColumnTest::Report::nothing) {
        return py::str(col_dtypes[py::int_(j)]);
    }
    try {
        return py::str(col_dtypes[py::int_(j)]);
    } catch (py::error_already_set &error) {
        // The lambda runs only on failure and prints either X's column count or str(col_names),
        // then X[:, j], before the original error goes on.
        report_and_reraise(error, [&] {
            py::object first = test.report == ColumnTest::Report::column_count_and_column
                                   ? py::object(py::int_(column_count(X)))
                                   : py::object(py::str(col_names));
            print_two(first, column_slice(X, py::int_(j)));
        });
    }
}

}  // namespace

bool eligible(const ColumnTest &test, const py::object &X, py::ssize_t j,
              const py::object &col_names, const py::object &col_dtypes) {
    // The dtype text is read and tested before any column is extracted, so a column whose dtype
    // fails is never materialised.
    if (!dtype_passes(test, dtype_text_of(test, X, j, col_names, col_dtypes))) {
        return false;
    }
    // Placed after the dtype test, so a sparse X with no qualifying column is never checked by
    // column format.
    if (test.reader) {
        accept_input(X, test.reader, SparseInput::kReadByColumn, FrameInput::kTaken);
    }
    py::object column = column_of(X, j, col_dtypes);
    try {
        // With constraints set, the predicate method gets the list first, so one method can serve
        // several argument positions.
        if (test.constraints) {
            return truthy(test.satisfied(test.constraints, column, col_names[py::int_(j)]));
        }
        return truthy(test.satisfied(column, col_names[py::int_(j)]));
    } catch (py::error_already_set &error) {
        // A predicate that reads cells refuses the sparse column it was
        // handed under its own name, which the caller never called: the
        // refusal is said again under the entry point that reads X.
        if (test.reader && is_dense_array_refusal(error) && is_scipy_sparse(X)) {
            raise_dense_array_expected(test.reader);
        }
        throw;
    }
}

py::list eligible_columns(const ColumnTest &test, const py::object &X,
                          const py::object &col_names, const py::object &col_dtypes) {
    py::list columns;
    // Read once, so the scan covers the width X had at entry; the result is ascending because j
    // only increases.
    const py::ssize_t n = column_count(X);
    for (py::ssize_t j = 0; j < n; ++j) {
        if (eligible(test, X, j, col_names, col_dtypes)) {
            columns.append(py::int_(j));
        }
    }
    return columns;
}

bool eligible_in_frame(const ColumnTest &test, const py::object &df, const py::handle &label) {
    // The Series carries its label as its name, so the predicate is called with the column alone.
    py::object column = df[label];
    if (!dtype_passes(test, py::str(column.attr("dtype")))) {
        return false;
    }
    return truthy(test.satisfied(column));
}

// --- fit ------------------------------------------------------------------------------

void require_matrix(const py::object &X, const char *who, SparseInput sparse) {
    // FrameInput::kRefused applies to every caller whatever `sparse` says, since later steps index
    // columns by position.
    accept_input(X, who, sparse, FrameInput::kRefused);
    // Objects without `ndim` (lists, ...) meet the indexing errors of the
    // steps that read them.
    if (!py::hasattr(X, "ndim")) {
        return;
    }
    py::object ndim = X.attr("ndim");
    // Compared with Python ==, so a numpy integer 2 passes; a 1-D array raises "... got 1
    // dimension(s)".
    if (!ndim.equal(py::int_(2))) {
        throw py::value_error(std::string(who) + " expects a two-dimensional matrix; got " +
                              std::string(py::str(ndim)) + " dimension(s)");
    }
}

void read_columns_by_position(const py::object &X, const char *who, const py::object &candidates) {
    // None or an empty candidate list skips the check, so X in any format passes through
    // untouched.
    if (truthy(candidates)) {
        accept_input(X, who, SparseInput::kReadByColumn, FrameInput::kTaken);
    }
}

void store_fit_metadata(const py::object &self, py::object col_names, py::object col_dtypes,
                        py::object col_as_json_objects) {
    // A None argument falls back on the attribute set at construction or by an earlier fit, so
    // fit(X) alone keeps that description.
    if (col_names.is_none()) {
        col_names = self.attr("col_names");
    }
    if (col_dtypes.is_none()) {
        col_dtypes = self.attr("col_dtypes");
    }
    if (col_as_json_objects.is_none()) {
        py::object stored = self.attr("col_as_json_objects");
        // Leaves are built only when neither the argument nor the stored value gives descriptions
        // and names exist; col_names ["a", "b"] gives [get_json_for_name("a"),
        // get_json_for_name("b")]. With no names, the stored None is kept.
        if (stored.is_none() && !col_names.is_none()) {
            py::object leaf = ns("DataUtils").attr("get_json_for_name");
            py::list leaves;
            for (py::handle name : col_names) {
                leaves.append(leaf(name));
            }
            col_as_json_objects = leaves;
        } else {
            col_as_json_objects = stored;
        }
    }
    // The plain attributes are overwritten too, so a later fit without metadata reuses these; the
    // underscore copies are what exec_tr and transform read.
    py::setattr(self, "col_names", col_names);
    py::setattr(self, "col_dtypes", col_dtypes);
    py::setattr(self, "col_names_", col_names);
    py::setattr(self, "col_dtypes_", col_dtypes);
    py::setattr(self, "col_as_json_objects_", col_as_json_objects);
}

FitMetadata start_fit(const py::object &self, const py::object &X, const char *who,
                      SparseInput sparse, const py::object &col_names,
                      const py::object &col_dtypes, const py::object &col_as_json_objects) {
    require_matrix(X, who, sparse);
    store_fit_metadata(self, col_names, col_dtypes, col_as_json_objects);
    // Read back from self, since store_fit_metadata may have put stored values in place of None
    // arguments.
    return {self.attr("col_names"), self.attr("col_dtypes")};
}

py::object capped_candidates(const py::object &self, const py::object &descriptor) {
    py::object tgraph = self.attr("tgraph");
    if (tgraph.is_none()) {
        return py::none();
    }
    py::object cap = tgraph.attr("max_feature_generate_one_node");
    if (cap.is_none()) {
        return py::none();
    }
    // The reduction may itself give None, and choose_candidates then falls back on full
    // enumeration.
    return self.attr("reduce_count_of_candidates_from_search_space_descriptor")(descriptor, cap);
}

namespace {

// A new list of `form` of every candidate.
py::list in_form(const py::object &candidates, CandidateForm form) {
    py::list out;
    for (py::handle candidate : candidates) {
        out.append(form(candidate));
    }
    return out;
}

}  // namespace

void choose_candidates(const py::object &self, const py::object &X, const py::object &col_names,
                       const py::object &col_dtypes, const char *attribute,
                       CandidateForm drawn_form, CandidateForm enumerated_form) {
    py::object descriptor = self.attr("get_candidates_space_descriptor")(X, col_names, col_dtypes);
    // Cleared first so that the test below sees None when no capped draw was stored, rather than
    // an earlier fit's candidates.
    py::setattr(self, attribute, py::none());
    py::object drawn = capped_candidates(self, descriptor);
    if (!drawn.is_none()) {
        // A form is applied into a fresh list; a null form stores the drawn object as returned.
        py::setattr(self, attribute, drawn_form ? py::object(in_form(drawn, drawn_form)) : drawn);
    }
    // Full enumeration runs only when no capped draw was stored.
    if (self.attr(attribute).is_none()) {
        py::object all = self.attr("get_candidates")(X, col_names, col_dtypes);
        py::setattr(self, attribute,
                    enumerated_form ? py::object(in_form(all, enumerated_form)) : all);
    }
}

void check_enumeration(const py::object &self, const py::object &df, const py::object &col_names,
                       const py::object &col_dtypes, size_t count) {
    // The whole check, second descriptor included, is skipped, so its cost is paid only with
    // assertions on.
    if (!assertions_enabled()) {
        return;
    }
    py::object descriptor = self.attr("get_candidates_space_descriptor")(df, col_names, col_dtypes);
    // Compared with Python ==; three enumerated candidates against a descriptor of size 3 pass,
    // against size 4 raise.
    if (!descriptor.attr("get_size")().equal(py::int_(count))) {
        raise_assertion();
    }
}

namespace {

// `text` followed by the transform's name, joined as `join` says.
py::object with_name(const char *text, const py::object &self, NameJoin join) {
    py::object name = self.attr("name");
    // as_text applies str() first; with_plus uses Python's +, so a name such as None raises
    // TypeError.
    return join == NameJoin::as_text ? py::object(py::str(text) + py::str(name))
                                     : py::object(py::str(text) + name);
}

}  // namespace

bool take_the_only_column(const py::object &self, const py::object &X, const char *attribute,
                          NameJoin join) {
    // A matrix of zero columns also takes this branch and prints the message.
    if (column_count(X) != 1) {
        builtin("print")(
            with_name("More columns than 1 provided for apply_all in transform ", self, join));
        return false;
    }
    py::list only;
    // The only candidate is the single column at position 0, taken without any dtype or predicate
    // test.
    only.append(py::int_(0));
    py::setattr(self, attribute, only);
    return true;
}

bool refuses_wider_matrix(const py::object &self, const py::object &X, NameJoin join) {
    // Identity with Py_False, so a falsy apply_all such as 0 or None never refuses here; apply_all
    // False with a 3-column X prints and gives true.
    if (self.attr("apply_all").ptr() != Py_False || column_count(X) == 1) {
        return false;
    }
    builtin("print")(with_name(" More than admissible number of columns provided for transform "
                               "with apply_all=False for transform ",
                               self, join));
    return true;
}

void record_fit_width(const py::object &self, const py::object &X) {
    record_fitted_columns(self, column_count(X));
}

void check_fit_width(const py::object &self, const py::object &X, const py::list &candidates) {
    // needed ends one past the largest position any candidate reads: candidates [2, (0, 5)] give
    // 6, so X needs at least 6 columns. No candidates leave it 0.
    py::ssize_t needed = 0;
    auto note = [&needed](const py::handle &position) {
        needed = std::max(needed, py::cast<py::ssize_t>(position) + 1);
    };
    for (py::handle candidate : candidates) {
        // PyIndex_Check accepts ints and numpy integers as single positions; anything else is
        // iterated as a tuple of positions.
        if (PyIndex_Check(candidate.ptr())) {
            note(candidate);
        } else {
            for (py::handle position : candidate) {  // a tuple of positions
                note(position);
            }
        }
    }
    check_columns_against_fit(self, column_count(X), needed);
}

// --- class bodies -----------------------------------------------------------------------

py::list namestr(const py::object & /*self*/, const py::object &obj, const py::object &namespace_) {
    py::list keys;
    for (py::handle key : namespace_) {
        // .is compares identity, so an equal but distinct object does not match.
        if (py::object(namespace_[key]).is(obj)) {
            keys.append(key);
        }
    }
    return keys;
}

}  // namespace kestro::varnel::support
