// TGen, the n-ary transform: a function of one column per argument position
// (transform type "A"), or an estimator fitted per candidate on the
// candidate's columns (type "B"), applied to every ordered tuple of distinct
// eligible columns.
//
// - Eligibility of column j for position k: str(col_dtypes[j]) is in
//   resolve_basic_datatypes(datatypes_list[k]) and no predicate of
//   feat_constraints_list[k] answers the False object (graph cache first).
// - Candidates: enumerated position by position (the first position varies
//   slowest, each in ascending column order), or drawn at random through the
//   candidate-space descriptor when the graph caps the count. Either way
//   `candidates_` holds tuples of plain ints, one per argument position.
// - Columns of an object matrix (a mixed frame's values) whose recorded dtype
//   is numeric reach predicates, functions and estimators (fit and transform
//   alike) converted to that dtype.
// - transform: each result is normalised to a two-dimensional array, cleaned
//   of NaN and infinities on a private copy, named (unique names through a
//   hash set) and described; the new blocks are joined with X once.
// - Two-argument candidates of a binary numpy ufunc on a float64 matrix are
//   computed straight into the output matrix (the gate of ufunc_pairs.hpp):
//   the same values, layout, names and descriptions.
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "common/py/sparse_storage.hpp"
#include "varnel/fit_support.hpp"
#include "varnel/new_blocks.hpp"
#include "varnel/readonly_columns.hpp"
#include "varnel/ufunc_pairs.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

namespace sup = support;

// ============================================================================
// Construction
// ============================================================================

void tgen_init(const py::object &self, const py::object &fun, const py::object &name,
               const py::object &arg_count, const py::object &datatypes_list,
               const py::object &feat_constraints_list, const py::object &tgraph,
               const py::object &apply_all, const py::object &col_names,
               const py::object &col_dtypes, const py::object &col_as_json_objects) {
    sup::store_column_description(self, col_names, col_dtypes, col_as_json_objects);
    py::setattr(self, "tgraph", tgraph);
    py::setattr(self, "apply_all", apply_all);

    // An estimator (class or instance) has a callable fit and transform.
    py::object fit = sup::attribute_or_none(fun, "fit");
    py::object transform = sup::attribute_or_none(fun, "transform");
    const bool estimator = PyCallable_Check(fit.ptr()) && PyCallable_Check(transform.ptr());
    py::setattr(self, "transform_type", py::str(estimator ? "B" : "A"));
    py::setattr(self, "fun", fun);
    py::setattr(self, "name", name.is_none() ? py::object(fun.attr("__name__")) : name);
    py::setattr(self, "arg_count", arg_count);
    py::setattr(self, "datatypes_list", datatypes_list);
    py::setattr(self, "feat_constraints_list", feat_constraints_list);

    if (arg_count < py::int_(1)) {
        throw py::value_error("Need at least 1 argument. Provided " +
                              std::string(py::str(arg_count)));
    }
    py::int_ datatypes_count(py::len(datatypes_list));
    py::int_ constraints_count(py::len(feat_constraints_list));
    if (datatypes_count.not_equal(arg_count) || constraints_count.not_equal(arg_count)) {
        throw py::value_error("Argument count does not match datatype_list (" +
                              std::string(py::str(datatypes_count)) + ") or fc_list (" +
                              std::string(py::str(constraints_count)) + ")");
    }
    sup::set_uid(self, "Tgen-", name);  // the argument as passed
}

// ============================================================================
// Eligibility and candidates
// ============================================================================

// range(arg_count): a count past the C++ range means the same as the largest.
py::ssize_t argument_count(const py::object &self) {
    return clamped_index(py::int_(self.attr("arg_count")));
}

// The test of one argument position: the dtype text in
// resolve_basic_datatypes(datatypes_list[position]), then
// all_fc_satisifed(feat_constraints_list[position], column, name).
sup::ColumnTest column_test(const py::object &self, py::ssize_t position) {
    sup::ColumnTest test;
    test.datatypes = self.attr("datatypes_list")[py::int_(position)];
    test.constraints = self.attr("feat_constraints_list")[py::int_(position)];
    test.satisfied = self.attr("all_fc_satisifed");
    test.reader = "TGen.fit";
    return test;
}

// The eligible columns of one position, ascending.
py::list eligible_columns(const py::object &self, py::ssize_t position, const py::object &df,
                          const py::object &col_names, const py::object &col_dtypes) {
    return sup::eligible_columns(column_test(self, position), df, col_names, col_dtypes);
}

py::object tgen_descriptor(const py::object &self, const py::object &df,
                           const py::object &col_names, const py::object &col_dtypes) {
    py::object descriptor = ns("CandidatesSpaceDescriptor")();
    const py::ssize_t positions = argument_count(self);
    for (py::ssize_t k = 0; k < positions; ++k) {
        descriptor.attr("add_dimension_spec")(eligible_columns(self, k, df, col_names, col_dtypes));
    }
    return descriptor;
}

py::object tgen_candidates_sub(const py::object &self, const py::object &df,
                               const py::object &current_arg, const py::object &colids_tuple_list,
                               const py::object &col_names, const py::object &col_dtypes) {
    if (current_arg >= self.attr("arg_count")) {
        return colids_tuple_list;
    }
    const py::ssize_t position = sized_index(py::int_(current_arg), PyExc_IndexError);
    py::list matching = eligible_columns(self, position, df, col_names, col_dtypes);
    if (matching.empty()) {
        return py::list();
    }
    py::list extended;
    if (position == 0) {
        for (py::handle j : matching) {
            extended.append(py::make_tuple(j));
        }
    } else {
        for (py::handle item : colids_tuple_list) {
            py::tuple prefix = py::reinterpret_borrow<py::tuple>(item);
            for (py::handle j : matching) {
                if (prefix.contains(j)) {
                    continue;
                }
                py::tuple longer(prefix.size() + 1);
                for (size_t p = 0; p < prefix.size(); ++p) {
                    longer[p] = prefix[p];
                }
                longer[prefix.size()] = j;
                extended.append(longer);
            }
        }
    }
    if (extended.empty()) {
        return py::list();
    }
    return self.attr("get_candidates_sub")(df, py::int_(current_arg) + py::int_(1), extended,
                                           col_names, col_dtypes);
}

py::object tgen_candidates(const py::object &self, const py::object &df,
                           const py::object &col_names, const py::object &col_dtypes) {
    py::object tuples =
        self.attr("get_candidates_sub")(df, py::int_(0), py::list(), col_names, col_dtypes);
    sup::check_enumeration(self, df, col_names, col_dtypes, py::len(tuples));
    return tuples;
}

py::object tgen_all_fc_satisifed(const py::object &self, const py::object &fcs,
                                 const py::object &dfc, const py::object &dfcname) {
    return sup::all_constraints_satisfied(fcs, self.attr("tgraph"), dfc, dfcname);
}

// A drawn candidate as a tuple of plain ints: a one-position descriptor hands
// back bare ids.
py::object as_candidate_tuple(const py::handle &drawn) {
    if (!PyTuple_Check(drawn.ptr())) {
        return py::make_tuple(sup::plain_index(drawn));
    }
    py::tuple ids = py::reinterpret_borrow<py::tuple>(drawn);
    py::tuple out(ids.size());
    for (size_t p = 0; p < ids.size(); ++p) {
        out[p] = sup::plain_index(ids[p]);
    }
    return out;
}

py::object tgen_fit(const py::object &self, const py::object &X, const py::object & /*y*/,
                    const py::object &col_names_arg, const py::object &col_dtypes_arg,
                    const py::object &col_as_json_objects) {
    const auto [col_names, col_dtypes] =
        sup::start_fit(self, X, "TGen.fit", SparseInput::kRead,
                       col_names_arg, col_dtypes_arg, col_as_json_objects);
    sup::choose_candidates(self, X, col_names, col_dtypes, "candidates_", &as_candidate_tuple,
                           nullptr);
    sup::read_columns_by_position(X, "TGen.fit", self.attr("candidates_"));
    if (py::str(self.attr("transform_type")).equal(py::str("B"))) {
        py::list fitted;
        py::setattr(self, "tobjects_", fitted);
        py::object fun = self.attr("fun");
        py::object make = self.attr("get_obj_clone_or_new_class_obj");
        for (py::handle candidate : self.attr("candidates_")) {
            // Pinned to scikit-learn's default output: transform reads what
            // the estimator returns as an array, whatever transform_output says.
            py::object estimator = pin_default_output(make(fun));
            py::object result = estimator.attr("fit")(for_an_estimator(
                sup::columns_of(X, py::list(py::reinterpret_borrow<py::object>(candidate)),
                                col_dtypes)));
            if (!result.is_none()) {
                estimator = result;
            }
            fitted.append(estimator);
        }
    }
    sup::record_fit_width(self, X);
    return self;
}

// ============================================================================
// Applying
// ============================================================================

py::str combined_param_name(const py::object &candidate_cols_ids, const py::object &col_names) {
    py::list parts;
    py::str separator("___");
    for (py::handle id : candidate_cols_ids) {
        parts.append(py::str(col_names[id]));
        parts.append(separator);
    }
    return py::str(py::str("").attr("join")(parts));
}

py::str tgen_combined_param_name(const py::object & /*self*/, const py::object &candidate_cols_ids,
                                 const py::object &col_names) {
    return combined_param_name(candidate_cols_ids, col_names);
}

py::object get_df_from_tuple_of_series(const py::object &tofseries) {
    const py::ssize_t n = py::len(tofseries);
    py::list series;
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object item = tofseries[py::int_(i)];
        py::setattr(item, "name", py::str(py::int_(i)));
        series.append(item);
    }
    return ns("pd").attr("concat")(series, py::arg("axis") = 1);
}

// `fun` itself when getting a fresh copy per candidate would hand back the
// very same object: a plain or builtin function or a numpy ufunc (which
// deep-copy to themselves), with the base class's get_obj_clone_or_new_class_obj
// in force. None otherwise: each candidate then gets its own copy.
py::object shared_callable(const py::object &self, const py::object &fun) {
    const bool copies_to_itself = PyFunction_Check(fun.ptr()) || PyCFunction_Check(fun.ptr()) ||
                                  py::isinstance(fun, ns("np").attr("ufunc"));
    const char *getter = "get_obj_clone_or_new_class_obj";
    if (copies_to_itself &&
        py::type::of(self).attr(getter).is(ns("TavironTransformer").attr(getter))) {
        return fun;
    }
    return py::none();
}

// The result of candidate i: the function called with one column per
// argument (type "A"), or the candidate's fitted estimator applied to the
// candidate's columns (type "B"). From an object matrix both get numeric
// columns in their recorded dtypes, as fit handed them.
py::object candidate_result(const py::object &self, bool function_type, bool named,
                            const py::object &shared, py::ssize_t i, const py::tuple &candidate,
                            const py::object &X, const py::object &recorded_dtypes,
                            const py::object &col_names) {
    if (!function_type) {
        py::object estimator = self.attr("tobjects_")[py::int_(i)];
        return estimator.attr("transform")(
            for_an_estimator(sup::columns_of(X, py::list(candidate), recorded_dtypes)));
    }
    py::object fun = shared.is_none()
                         ? py::object(self.attr("get_obj_clone_or_new_class_obj")(self.attr("fun")))
                         : shared;
    py::tuple args(candidate.size());
    for (size_t p = 0; p < candidate.size(); ++p) {
        py::object column =
            sup::column_of(X, sized_index(candidate[p], PyExc_IndexError), recorded_dtypes);
        args[p] = named ? sup::named_series(column, col_names[candidate[p]]) : column;
    }
    return fun(*args);
}

// TGen's new columns, named and described one candidate at a time:
// name + "(" + combined_param_name + ")", one function node over the
// inputs' descriptions; stored dtypes first.
class CandidateColumns {
   public:
    explicit CandidateColumns(const py::object &self)
        : name_(self.attr("name")),
          col_names_(self.attr("col_names_")),
          descriptions_(self.attr("col_as_json_objects_")),
          columns_(col_names_) {}

    // The columns of `candidate`: those of its block, or `width` columns of
    // `dtype` (the fast path's).
    template <typename... Block>
    void add(const py::tuple &candidate, const Block &...block) {
        py::list inputs;
        for (py::handle id : candidate) {
            inputs.append(descriptions_[id]);
        }
        py::object inner =
            py::str("(") + combined_param_name(candidate, col_names_) + py::str(")");
        columns_.add_function_outputs(block..., name_, inner, inputs,
                                      sup::Outputs::indexed_parameter);
    }

    void store(const py::object &self) const { columns_.store(self, sup::StoreOrder::dtypes_first); }

    const py::object &col_names() const { return col_names_; }

   private:
    py::object name_, col_names_, descriptions_;
    sup::NewColumns columns_;
};

// TGen's part of the binary-ufunc gate: the general path calls `fun` itself
// (no copy per candidate) on plain column views (no named Series).
bool calls_fun_itself(const py::object &self, const py::object &fun) {
    return !shared_callable(self, fun).is_none() && !sup::function_needs_named_series(fun);
}

// The general path joins X and the blocks in one numpy concatenation.
constexpr sup::BinaryUfuncSite kBinaryUfuncSite{sup::Join::concatenate,
                                                sup::PairItems::exactly_two, &calls_fun_itself};

py::object tgen_transform(const py::object &self, const py::object &X,
                          const py::object & /*n_jobs*/, const py::object &return_new_cols_only) {
    sup::require_matrix(X, "TGen.transform", SparseInput::kRead);
    py::list candidates(self.attr("candidates_"));
    sup::check_fit_width(self, X, candidates);
    sup::read_columns_by_position(X, "TGen.transform", candidates);
    py::str transform_type(self.attr("transform_type"));
    bool function_type = transform_type.equal(py::str("A"));
    if (!function_type && !transform_type.equal(py::str("B"))) {
        throw py::value_error("TGen.transform: unknown transform_type " +
                              std::string(py::repr(transform_type)));
    }
    if (function_type) {
        if (auto out = sup::try_binary_ufunc_columns(self, X, candidates, return_new_cols_only,
                                                     kBinaryUfuncSite)) {
            CandidateColumns columns(self);
            py::object dtype = out->attr("dtype");
            // The candidates as the gate checked them (a list changed by the
            // names' __str__ is read as the general path reads it, item by item).
            for (size_t i = 0; i < candidates.size(); ++i) {
                columns.add(py::tuple(candidates[i]), py::ssize_t{1}, dtype);
            }
            columns.store(self);
            return std::move(*out);
        }
    }
    py::object recorded = sup::recorded_dtypes(self, X);
    // Functions that read a column's name get named Series.
    const bool named = function_type && sup::function_needs_named_series(self.attr("fun"));
    py::object shared =
        function_type ? shared_callable(self, self.attr("fun")) : py::object(py::none());
    CandidateColumns columns(self);
    py::list blocks;
    for (size_t i = 0; i < candidates.size(); ++i) {
        py::tuple candidate(candidates[i]);
        py::object result = candidate_result(self, function_type, named, shared,
                                             static_cast<py::ssize_t>(i), candidate, X, recorded,
                                             columns.col_names());
        py::object block = sup::new_block(result, X, sup::Shape::any_result, "TGen");
        columns.add(candidate, block);
        blocks.append(block);
    }
    columns.store(self);
    return sup::join_new_columns(self, blocks, X, return_new_cols_only, sup::Join::concatenate,
                                 "TGen.transform");
}

}  // namespace

void define_tgen(py::module_ &module) {
    ClassBuilder cls(module, "TGen");
    cls.method("__init__", &tgen_init, py::arg("self"), py::arg("fun"), py::arg("name"),
               py::arg("arg_count"), py::arg("datatypes_list"), py::arg("feat_constraints_list"),
               py::arg("tgraph") = py::none(), py::arg("apply_all") = true,
               py::arg("col_names") = py::none(), py::arg("col_dtypes") = py::none(),
               py::arg("col_as_json_objects") = py::none());
    sup::add_transform_method(cls, &tgen_transform);
    sup::add_candidate_methods(cls, &tgen_descriptor, &tgen_candidates);
    cls.method("get_candidates_sub", &tgen_candidates_sub, py::arg("self"), py::arg("df"),
               py::arg("current_arg"), py::arg("colids_tuple_list"), py::arg("col_names"),
               py::arg("col_dtypes"));
    cls.method("combined_param_name", &tgen_combined_param_name, py::arg("self"),
               py::arg("candidate_cols_ids"), py::arg("col_names"));
    cls.method("namestr", &sup::namestr, py::arg("self"), py::arg("obj"), py::arg("namespace"));
    cls.staticmethod("get_df_from_tuple_of_series", &get_df_from_tuple_of_series,
                     py::arg("tofseries"));
    sup::add_fit_method(cls, &tgen_fit);
    cls.method("all_fc_satisifed", &tgen_all_fc_satisifed, py::arg("self"), py::arg("fcs"),
               py::arg("dfc"), py::arg("dfcname"));
    cls.create(py::make_tuple(module.attr("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::varnel
