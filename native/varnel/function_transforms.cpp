/*
 * Defines the Python classes TA1, TA2 and TAM, each built on TavironTransformer, with free
 * functions here as methods that work on attributes of self. TA1 applies a function to one column
 * and TA2 to a pair. Their fit checks X, fixes the metadata, then stores colids_ or colid_pairs_
 * from a capped draw or from get_candidates, which scan columns with the dtype test and the
 * all_fc*_satisifed predicates. Their transform checks X's width and maps exec_tr over those
 * candidates, serially or on a pool. TAM fits a cloned estimator on every column and appends its
 * output under newly made names. transform reads the underscore attributes that fit sets, so fit
 * comes first.
 */
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/estimator_output.hpp"
#include "common/namespace.hpp"
#include "common/pyclass.hpp"
#include "varnel/transform_support.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

namespace sup = support;

// slice(None, None, None) is Python's ':', so X[(slice_all(), j)] is X[:, j].
py::object slice_all() { return py::slice(py::none(), py::none(), py::none()); }

using sup::column_count;

// ============================================================================
// TA1
// ============================================================================

void ta1_init(const py::object &self, const py::object &fun, const py::object &name,
              const py::object &datatypes, const py::object &feat_constraints,
              const py::object &tgraph, const py::object &apply_all, const py::object &col_names,
              const py::object &col_dtypes, const py::object &col_as_json_objects) {
    py::setattr(self, "fun", fun);
    // An explicit name wins; otherwise the function's __name__, so a lambda is named "<lambda>".
    py::setattr(self, "name", name.is_none() ? py::object(fun.attr("__name__")) : name);
    py::setattr(self, "datatypes", datatypes);
    py::setattr(self, "feat_constraints", sup::constraints_or_empty(feat_constraints));
    py::setattr(self, "tgraph", tgraph);
    py::setattr(self, "apply_all", apply_all);
    sup::store_column_description(self, col_names, col_dtypes, col_as_json_objects);
    // The uid is built from self.name after that fallback, so a TA1 made without a name still gets
    // the function's name in its uid.
    sup::set_uid(self, "TA1-", self.attr("name"));
}

// Dtype test, then predicate test, for column j.
bool ta1_eligible(const py::object &self, const py::object &X, py::ssize_t j,
                  const py::object &col_names, const py::object &col_dtypes) {
    py::object dtype_text;
    try {
        dtype_text = py::str(col_dtypes[py::int_(j)]);
    } catch (py::error_already_set &error) {
        // On a failing read this prints the column count and X[:, j], then the original error goes
        // on.
        report_and_reraise(error, [&] {
            sup::print_two(py::int_(column_count(X)), X[py::make_tuple(slice_all(), j)]);
        });
    }
    // TA1's datatypes are never resolved in place, so each test expands them afresh.
    if (!sup::dtype_matches(self.attr("datatypes"), dtype_text)) {
        return false;
    }
    // Reached only after the dtype passes, so an ineligible column is never extracted.
    py::object column = sup::column_of(X, j, col_dtypes);
    // Looked up on self, so an override of all_fc_satisifed is used; the result is judged by
    // truthiness here.
    return truthy(self.attr("all_fc_satisifed")(column, col_names[py::int_(j)]));
}

py::list ta1_eligible_columns(const py::object &self, const py::object &df,
                              const py::object &col_names, const py::object &col_dtypes) {
    py::list eligible;
    // j rises, so the list is ascending and matches the descriptor's single dimension in order.
    const py::ssize_t n = column_count(df);
    for (py::ssize_t j = 0; j < n; ++j) {
        if (ta1_eligible(self, df, j, col_names, col_dtypes)) {
            eligible.append(py::int_(j));
        }
    }
    return eligible;
}

py::object ta1_descriptor(const py::object &self, const py::object &df,
                          const py::object &col_names, const py::object &col_dtypes) {
    return sup::descriptor_of(ta1_eligible_columns(self, df, col_names, col_dtypes));
}

py::list ta1_candidates(const py::object &self, const py::object &df, const py::object &col_names,
                        const py::object &col_dtypes) {
    py::list eligible = ta1_eligible_columns(self, df, col_names, col_dtypes);
    // check_enumeration builds the descriptor again through self, scanning every column a second
    // time, then compares its size with this count.
    sup::check_enumeration(self, df, col_names, col_dtypes, py::len(eligible));
    return eligible;
}

py::object ta1_fit(const py::object &self, const py::object &X, const py::object & /*y*/,
                   const py::object &col_names_arg, const py::object &col_dtypes_arg,
                   const py::object &col_as_json_objects) {
    // The metadata is read back from self just below, after start_fit has stored it.
    sup::start_fit(self, X, "TA1.fit", col_names_arg, col_dtypes_arg, col_as_json_objects);
    py::object col_names = self.attr("col_names");
    py::object col_dtypes = self.attr("col_dtypes");
    // Truthiness: apply_all 0 or None also takes the one-column path.
    if (!truthy(self.attr("apply_all"))) {
        // A 3-column X prints the message, and fit gives None instead of self without recording
        // the width.
        if (column_count(X) != 1) {
            builtin("print")(py::str("More columns than 1 provided for apply_all in transform ") +
                             py::str(self.attr("name")));
            return py::none();
        }
        py::list only;
        only.append(py::int_(0));
        py::setattr(self, "colids_", only);
        sup::record_fit_width(self, X);
        return self;
    }
    py::object descriptor = self.attr("get_candidates_space_descriptor")(X, col_names, col_dtypes);
    // Cleared first so the None test below cannot see an earlier fit's colids_.
    py::setattr(self, "colids_", py::none());
    py::setattr(self, "colids_", sup::capped_candidates(self, descriptor));
    if (self.attr("colids_").is_none()) {
        // Full enumeration through self.get_candidates, which repeats the eligibility scan.
        py::setattr(self, "colids_", self.attr("get_candidates")(X, col_names, col_dtypes));
    }
    // Recorded on both successful paths; transform's check_fit_width compares X against it.
    sup::record_fit_width(self, X);
    return self;
}

py::object ta1_all_fc_satisifed(const py::object &self, const py::object &dfc,
                                const py::object &col_name) {
    // Reads the current feat_constraints and tgraph, so reassigning either after construction
    // changes later tests.
    return sup::all_constraints_satisfied(self.attr("feat_constraints"), self.attr("tgraph"), dfc,
                                          col_name);
}

py::object ta1_exec_tr(const py::object &self, const py::object &colid, const py::object &df_) {
    py::object fun = self.attr("fun");
    const py::ssize_t j = sized_index(py::int_(colid), PyExc_IndexError);
    // The recorded dtypes go to column_of only when df_ holds objects; otherwise it gets None.
    py::object recorded = sup::holds_objects(df_) ? py::object(self.attr("col_dtypes_"))
                                                  : py::object(py::none());
    py::object column = sup::column_of(df_, j, recorded);
    py::object result;
    // A function that reads the column's name gets a Series named from fit's col_names_ at colid.
    if (sup::function_needs_named_series(fun)) {
        result = fun(sup::named_series(column, self.attr("col_names_")[colid]));
    } else {
        result = fun(column);
    }
    return sup::clean_new_block(result, df_, "TA1");
}

py::object ta1_transform(const py::object &self, const py::object &X, const py::object &n_jobs,
                         const py::object &return_new_cols_only) {
    // Only with assertions on does anything other than a numpy ndarray raise AssertionError here,
    // before any other check.
    if (sup::assertions_enabled() && !py::isinstance(X, ns("np").attr("ndarray"))) {
        sup::raise_assertion_error();
    }
    sup::require_matrix(X, "TA1.transform");
    // Only the False object itself triggers this; apply_all False with a 2-column X prints the
    // message and gives None.
    if (self.attr("apply_all").ptr() == Py_False && column_count(X) != 1) {
        builtin("print")(
            py::str(" More than admissible number of columns provided for transform with "
                    "apply_all=False for transform ") +
            py::str(self.attr("name")));
        return py::none();
    }
    py::list colids(self.attr("colids_"));
    // Checked before any column is read, so an X narrower than the candidates need fails at once
    // rather than inside exec_tr.
    sup::check_fit_width(self, X, colids);
    py::object tgraph = self.attr("tgraph");
    // Only the True object itself selects the pool; multiprocessing=1 runs serially.
    const bool on_pool = !tgraph.is_none() && tgraph.attr("multiprocessing").ptr() == Py_True;
    py::list new_cols = sup::exec_each(self, colids, X, n_jobs, on_pool);

    sup::record_new_columns(self, colids, new_cols, "");
    return self.attr("safe_computed_columns")(new_cols, X, return_new_cols_only);
}

// ============================================================================
// TA2
// ============================================================================

void ta2_init(const py::object &self, const py::object &fun, const py::object &name,
              const py::object &datatypes1, const py::object &feat_constraints1,
              const py::object &datatypes2, const py::object &feat_constraints2,
              const py::object &tgraph, const py::object &apply_all, const py::object &col_names,
              const py::object &col_dtypes, const py::object &col_as_json_objects) {
    sup::store_column_description(self, col_names, col_dtypes, col_as_json_objects);
    py::setattr(self, "apply_all", apply_all);
    py::setattr(self, "fun", fun);
    py::setattr(self, "tgraph", tgraph);
    py::setattr(self, "name", name.is_none() ? py::object(fun.attr("__name__")) : name);
    py::setattr(self, "datatypes1", datatypes1);
    py::setattr(self, "datatypes2", datatypes2);
    py::setattr(self, "_datatypes_converted", py::bool_(false));
    py::setattr(self, "feat_constraints1", sup::constraints_or_empty(feat_constraints1));
    py::setattr(self, "feat_constraints2", sup::constraints_or_empty(feat_constraints2));
    sup::set_uid(self, "TA2-", name);  // the argument as passed
}

// Eligibility of column j for argument 1 or 2. Only argument 1 guards the
// dtype read (printing the column names and the column).
bool ta2_eligible(const py::object &self, int argument, const py::object &X, py::ssize_t j,
                  const py::object &col_names, const py::object &col_dtypes) {
    py::object dtype_text;
    if (argument == 1) {
        try {
            dtype_text = py::str(col_dtypes[py::int_(j)]);
        } catch (py::error_already_set &error) {
            report_and_reraise(error, [&] {
                sup::print_two(py::str(col_names), X[py::make_tuple(slice_all(), j)]);
            });
        }
    } else {
        dtype_text = py::str(col_dtypes[py::int_(j)]);
    }
    // After ta2_fit, both lists are the resolved ones it stored, and dtype_matches resolves them
    // once more.
    if (!sup::dtype_matches(self.attr(argument == 1 ? "datatypes1" : "datatypes2"), dtype_text)) {
        return false;
    }
    py::object column = sup::column_of(X, j, col_dtypes);
    // Each argument has its own predicate method, and so its own constraint list, looked up on
    // self.
    const char *test = argument == 1 ? "all_fc1_satisifed" : "all_fc2_satisifed";
    return truthy(self.attr(test)(column, col_names[py::int_(j)]));
}

py::list ta2_eligible_columns(const py::object &self, int argument, const py::object &df,
                              const py::object &col_names, const py::object &col_dtypes) {
    py::list eligible;
    const py::ssize_t n = column_count(df);
    for (py::ssize_t j = 0; j < n; ++j) {
        if (ta2_eligible(self, argument, df, j, col_names, col_dtypes)) {
            eligible.append(py::int_(j));
        }
    }
    return eligible;
}

py::object ta2_descriptor(const py::object &self, const py::object &df,
                          const py::object &col_names, const py::object &col_dtypes) {
    // Two dimensions in argument order; the same column may appear in both.
    py::list first = ta2_eligible_columns(self, 1, df, col_names, col_dtypes);
    py::list second = ta2_eligible_columns(self, 2, df, col_names, col_dtypes);
    return sup::descriptor_of(first, second);
}

py::list ta2_candidates(const py::object &self, const py::object &df, const py::object &col_names,
                        const py::object &col_dtypes) {
    py::list pairs;
    const py::ssize_t n = column_count(df);
    // Argument 2 is tested again for every i that passes argument 1, so its predicates repeat per
    // column unless the graph caches their answers.
    for (py::ssize_t i = 0; i < n; ++i) {
        if (!ta2_eligible(self, 1, df, i, col_names, col_dtypes)) {
            continue;
        }
        for (py::ssize_t j = 0; j < n; ++j) {
            // A column never pairs with itself: with columns 0 and 1 eligible for both arguments,
            // the pairs are (0, 1) and (1, 0).
            if (j != i && ta2_eligible(self, 2, df, j, col_names, col_dtypes)) {
                pairs.append(py::make_tuple(i, j));
            }
        }
    }
    // The count checked is that of ordered pairs, taken before any merging.
    sup::check_enumeration(self, df, col_names, col_dtypes, py::len(pairs));
    // For a commutative name, pairs [(1, 0), (0, 1), (2, 0)] become [(0, 1), (0, 2)].
    py::object commutative = ns("TransformBase").attr("GetCommutativeTransformNames")();
    if (!contains(commutative, self.attr("name"))) {
        return pairs;
    }
    // Each unordered pair once, as (smaller, larger), in ascending order.
    py::set seen;
    py::list merged;
    for (py::handle pair : pairs) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(pair);
        const py::ssize_t a = py::int_(p[0]);
        const py::ssize_t b = py::int_(p[1]);
        py::tuple ordered = a < b ? py::make_tuple(a, b) : py::make_tuple(b, a);
        if (!seen.contains(ordered)) {
            seen.add(ordered);
            merged.append(ordered);
        }
    }
    // Tuples sort lexicographically, so (0, 2) comes before (1, 2).
    merged.attr("sort")();
    return merged;
}

py::object ta2_fit(const py::object &self, const py::object &X, const py::object & /*y*/,
                   const py::object &col_names_arg, const py::object &col_dtypes_arg,
                   const py::object &col_as_json_objects) {
    sup::start_fit(self, X, "TA2.fit", col_names_arg, col_dtypes_arg, col_as_json_objects);
    py::object col_names = self.attr("col_names");
    py::object col_dtypes = self.attr("col_dtypes");
    py::object resolve = ns("resolve_basic_datatypes");
    // Resolved in place, so every later eligibility test, in this fit and any later one, gets the
    // already resolved lists.
    py::setattr(self, "datatypes1", resolve(self.attr("datatypes1")));
    py::setattr(self, "datatypes2", resolve(self.attr("datatypes2")));
    py::object descriptor = self.attr("get_candidates_space_descriptor")(X, col_names, col_dtypes);
    py::setattr(self, "colid_pairs_", py::none());
    py::setattr(self, "colid_pairs_", sup::capped_candidates(self, descriptor));
    if (self.attr("colid_pairs_").is_none()) {
        py::list pairs;
        // Each enumerated candidate becomes a 2-tuple of its first two items, so a list-shaped
        // pair is stored as a tuple.
        for (py::handle p : self.attr("get_candidates")(X, col_names, col_dtypes)) {
            pairs.append(py::make_tuple(p[py::int_(0)], p[py::int_(1)]));
        }
        py::setattr(self, "colid_pairs_", pairs);
    }
    sup::record_fit_width(self, X);
    return self;
}

py::object ta2_exec_tr(const py::object &self, const py::object &i, const py::object &df_) {
    // i is a position in colid_pairs_, not a column; transform passes 0 to len - 1.
    py::object pair = self.attr("colid_pairs_")[i];
    py::object recorded = sup::holds_objects(df_) ? py::object(self.attr("col_dtypes_"))
                                                  : py::object(py::none());
    // Both columns are extracted before fun is called, with the recorded dtypes given only for
    // object arrays, as in TA1.
    py::object first =
        sup::column_of(df_, sized_index(py::int_(pair[py::int_(0)]), PyExc_IndexError), recorded);
    py::object second =
        sup::column_of(df_, sized_index(py::int_(pair[py::int_(1)]), PyExc_IndexError), recorded);
    return sup::clean_new_block(self.attr("fun")(first, second), df_, "TA2");
}

py::object ta2_transform(const py::object &self, const py::object &X, const py::object &n_jobs,
                         const py::object &return_new_cols_only) {
    sup::require_matrix(X, "TA2.transform");
    py::list pairs(self.attr("colid_pairs_"));
    sup::check_fit_width(self, X, pairs);
    py::object tgraph = self.attr("tgraph");
    py::list new_cols;
    // Truthiness selects the pool here, so any truthy multiprocessing value maps exec_tr across
    // workers.
    if (!tgraph.is_none() && truthy(tgraph.attr("multiprocessing"))) {
        py::list positions;
        // Positions are sent rather than pairs; exec_tr looks each pair up in colid_pairs_.
        for (size_t i = 0; i < pairs.size(); ++i) {
            positions.append(py::int_(i));
        }
        new_cols = sup::pool_map(self.attr("exec_tr"), positions, X, n_jobs);
    } else {
        py::object exec_tr = self.attr("exec_tr");
        for (size_t i = 0; i < pairs.size(); ++i) {
            // Serially, results come out in pair order, each passed through clean_in_place.
            new_cols.append(sup::clean_in_place(exec_tr(py::int_(i), X)));
        }
    }

    sup::record_new_columns(self, pairs, new_cols, "__");
    return self.attr("safe_computed_columns")(new_cols, X, return_new_cols_only);
}

// ============================================================================
// TAM
// ============================================================================

void tam_init(const py::object &self, const py::object &tans_class, const py::object &name,
              const py::object &tgraph, const py::object &apply_all, const py::object &col_names,
              const py::object &col_dtypes, const py::object &col_as_json_objects) {
    sup::store_column_description(self, col_names, col_dtypes, col_as_json_objects);
    py::setattr(self, "apply_all", apply_all);
    py::setattr(self, "tgraph", tgraph);
    py::setattr(self, "tans_class", tans_class);
    // Without a name, the estimator's class name, whether tans_class is a class or an instance.
    py::setattr(self, "name", name.is_none() ? sup::estimator_name(tans_class) : name);
    sup::set_uid(self, "TAM-", name);  // the argument as passed
}

// (0, 1, ..., n - 1) as a tuple; a matrix of zero columns gives ().
py::tuple all_positions(const py::object &df) {
    const py::ssize_t n = column_count(df);
    py::tuple positions(n);
    for (py::ssize_t j = 0; j < n; ++j) {
        positions[j] = py::int_(j);
    }
    return positions;
}

py::object tam_descriptor(const py::object & /*self*/, const py::object &df,
                          const py::object & /*col_names*/, const py::object & /*col_dtypes*/) {
    // A single candidate, the tuple of every column position; col_names and col_dtypes play no
    // part.
    return ns("SingletonCandidateSpaceDescriptor")(all_positions(df));
}

py::list tam_candidates(const py::object &self, const py::object &df, const py::object &col_names,
                        const py::object &col_dtypes) {
    py::list candidates;
    // One candidate holding every position; no dtype or predicate test applies.
    candidates.append(all_positions(df));
    if (sup::assertions_enabled()) {
        py::object descriptor =
            self.attr("get_candidates_space_descriptor")(df, col_names, col_dtypes);
        py::list expected;
        expected.append(descriptor.attr("get_candidate")(0));
        // Python == on lists, so get_candidate(0) must equal the same tuple of positions.
        if (!expected.equal(candidates)) {
            sup::raise_assertion_error();
        }
    }
    return candidates;
}

py::object selected_columns(const py::object &self, const py::object &X) {
    // cands[0] holds every position of fit's X, in order, and the selection passes those columns
    // to the estimator.
    py::list positions(self.attr("cands")[py::int_(0)]);
    return X[py::make_tuple(slice_all(), positions)];
}

py::object tam_fit(const py::object &self, const py::object &X, const py::object & /*y*/,
                   const py::object &col_names_arg, const py::object &col_dtypes_arg,
                   const py::object &col_as_json_objects) {
    sup::start_fit(self, X, "TAM.fit", col_names_arg, col_dtypes_arg, col_as_json_objects);
    // The copy is pinned to scikit-learn's default output: transform reads
    // what it returns as an array, whatever transform_output says.
    py::setattr(self, "trans_class_obj_",
                pin_default_output(
                    self.attr("get_obj_clone_or_new_class_obj")(self.attr("tans_class"))));
    // cands must be set before selected_columns reads it just below; transform reuses the same
    // cands.
    py::setattr(self, "cands",
                self.attr("get_candidates")(X, self.attr("col_names"), self.attr("col_dtypes")));
    // An estimator whose fit returns None keeps the clone; any other result replaces it.
    py::object fitted = self.attr("trans_class_obj_").attr("fit")(selected_columns(self, X));
    if (!fitted.is_none()) {
        py::setattr(self, "trans_class_obj_", fitted);
    }
    return self;
}

py::object tam_transform(const py::object &self, const py::object &X, const py::object & /*n_jobs*/,
                         const py::object &return_new_cols_only) {
    sup::require_matrix(X, "TAM.transform");
    // Fit's cands fix the positions, so transform selects the same columns of this X.
    py::object output = self.attr("trans_class_obj_").attr("transform")(selected_columns(self, X));
    py::object block = sup::clean_new_block(output, X, "TAM");

    py::object name = self.attr("name");
    py::object leaf = ns("DataUtils").attr("get_json_for_name");
    sup::UniqueNames unique(self.attr("col_names_"));
    py::list names, dtypes, jsons;
    // Every new column is recorded with the block's one dtype.
    py::object dtype = block.attr("dtype");
    const py::ssize_t width = sup::block_width(block);
    for (py::ssize_t i = 0; i < width; ++i) {
        // Proposed names are name_0, name_1, ...: a name "PCA" and a 2-column block propose
        // "PCA_0" and "PCA_1", each passed through unique.make.
        py::object new_name = unique.make(name + py::str("_") + py::str(py::int_(i)));
        names.append(new_name);
        dtypes.append(dtype);
        jsons.append(leaf(new_name));
    }
    sup::store_new_columns(self, names, dtypes, jsons);
    // Otherwise X and the block are joined along columns by numpy.concatenate, which needs equal
    // row counts.
    if (truthy(return_new_cols_only)) {
        return block;
    }
    return ns("np").attr("concatenate")(py::make_tuple(X, block), py::arg("axis") = 1);
}

py::tuple transformer_base(py::module_ &module) {
    // Taken from the module when each class is defined, so TavironTransformer must already be an
    // attribute of module.
    return py::make_tuple(module.attr("TavironTransformer"));
}

}  // namespace

void define_ta1(py::module_ &module) {
    ClassBuilder cls(module, "TA1");
    // name defaults to None, which ta1_init replaces with fun.__name__; apply_all defaults to
    // True.
    cls.method("__init__", &ta1_init, py::arg("self"), py::arg("fun"), py::arg("name") = py::none(),
               py::arg("datatypes") = py::none(), py::arg("feat_constraints") = py::none(),
               py::arg("tgraph") = py::none(), py::arg("apply_all") = true,
               py::arg("col_names") = py::none(), py::arg("col_dtypes") = py::none(),
               py::arg("col_as_json_objects") = py::none());
    sup::add_transform_method(cls, &ta1_transform);
    sup::add_candidate_methods(cls, &ta1_descriptor, &ta1_candidates);
    cls.method("namestr", &sup::namestr, py::arg("self"), py::arg("obj"), py::arg("namespace"));
    sup::add_fit_method(cls, &ta1_fit);
    cls.method("all_fc_satisifed", &ta1_all_fc_satisifed, py::arg("self"), py::arg("dfc"),
               py::arg("col_name"));
    cls.method("exec_tr", &ta1_exec_tr, py::arg("self"), py::arg("colid"), py::arg("df_"));
    cls.create(transformer_base(module), no_output_wrapping());
}

void define_ta2(py::module_ &module) {
    ClassBuilder cls(module, "TA2");
    // name, both datatypes and both constraint lists have no default and must be given; defaults
    // start at tgraph.
    cls.method("__init__", &ta2_init, py::arg("self"), py::arg("fun"), py::arg("name"),
               py::arg("datatypes1"), py::arg("feat_constraints1"), py::arg("datatypes2"),
               py::arg("feat_constraints2"), py::arg("tgraph") = py::none(),
               py::arg("apply_all") = true, py::arg("col_names") = py::none(),
               py::arg("col_dtypes") = py::none(), py::arg("col_as_json_objects") = py::none());
    sup::add_transform_method(cls, &ta2_transform);
    sup::add_candidate_methods(cls, &ta2_descriptor, &ta2_candidates);
    cls.method("exec_tr", &ta2_exec_tr, py::arg("self"), py::arg("i"), py::arg("df_"));
    cls.method("namestr", &sup::namestr, py::arg("self"), py::arg("obj"), py::arg("namespace"));
    sup::add_fit_method(cls, &ta2_fit);
    // all_fc1_satisifed and all_fc2_satisifed: one predicate walk over each list.
    const std::pair<const char *, const char *> tests[] = {
        {"all_fc1_satisifed", "feat_constraints1"}, {"all_fc2_satisifed", "feat_constraints2"}};
    // The lambda captures list by value, a pointer to a string literal, so it stays valid after
    // the loop ends.
    for (const auto &[test, list] : tests) {
        cls.method(
            test,
            [list](const py::object &self, const py::object &dfc, const py::object &dfcname) {
                return sup::all_constraints_satisfied(self.attr(list), self.attr("tgraph"), dfc,
                                                      dfcname);
            },
            py::arg("self"), py::arg("dfc"), py::arg("dfcname"));
    }
    cls.create(transformer_base(module), no_output_wrapping());
}

void define_tam(py::module_ &module) {
    ClassBuilder cls(module, "TAM");
    // TAM binds no exec_tr or namestr; its transform calls the fitted estimator directly.
    cls.method("__init__", &tam_init, py::arg("self"), py::arg("tans_class"), py::arg("name"),
               py::arg("tgraph") = py::none(), py::arg("apply_all") = true,
               py::arg("col_names") = py::none(), py::arg("col_dtypes") = py::none(),
               py::arg("col_as_json_objects") = py::none());
    sup::add_candidate_methods(cls, &tam_descriptor, &tam_candidates);
    sup::add_fit_method(cls, &tam_fit);
    sup::add_transform_method(cls, &tam_transform);
    cls.create(transformer_base(module), no_output_wrapping());
}

}  // namespace kestro::varnel
