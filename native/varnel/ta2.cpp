// TA2, the binary function transform: the function applied to ordered pairs
// of distinct columns whose first column qualifies by (datatypes1,
// all_fc1_satisifed) and second by (datatypes2, all_fc2_satisifed).
//
// - A failing dtype read for argument 1 prints the column names and the
//   column first; argument 2 lets the error go as it is.
// - The enumeration tests argument 2 afresh for every first column; a
//   commutative name (TransformBase.GetCommutativeTransformNames) keeps each
//   unordered pair once, as (smaller, larger), ascending. A capped draw keeps
//   the ordered pairs it drew.
// - transform: exec_tr (also the work item of the pool, which TA2 takes for
//   any true graph switch) calls the function on the pair's columns and
//   cleans its values privately; on the serial path each result is cleaned
//   again (an overridden exec_tr's too). Names are name(first__second).
// - A binary numpy ufunc on a float64 matrix on the serial path, with
//   exec_tr not overridden and ossery's join in force, computes every pair
//   straight into the output matrix (the gate of ufunc_pairs.hpp): the same
//   values, layout, names and descriptions.
#include <utility>

#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/native_identity.hpp"
#include "common/py/pyclass.hpp"
#include "varnel/fit_support.hpp"
#include "varnel/new_blocks.hpp"
#include "varnel/pool.hpp"
#include "varnel/readonly_columns.hpp"
#include "varnel/ufunc_pairs.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

namespace sup = support;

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

// The test of argument 1 or 2.
sup::ColumnTest column_test(const py::object &self, int argument) {
    sup::ColumnTest test;
    test.datatypes = self.attr(argument == 1 ? "datatypes1" : "datatypes2");
    test.satisfied = self.attr(argument == 1 ? "all_fc1_satisifed" : "all_fc2_satisifed");
    if (argument == 1) {
        test.report = sup::ColumnTest::Report::names_and_column;
    }
    return test;
}

py::object ta2_descriptor(const py::object &self, const py::object &df,
                          const py::object &col_names, const py::object &col_dtypes) {
    py::list first = sup::eligible_columns(column_test(self, 1), df, col_names, col_dtypes);
    py::list second = sup::eligible_columns(column_test(self, 2), df, col_names, col_dtypes);
    return sup::descriptor_of(first, second);
}

py::list ta2_candidates(const py::object &self, const py::object &df, const py::object &col_names,
                        const py::object &col_dtypes) {
    const sup::ColumnTest first = column_test(self, 1);
    const sup::ColumnTest second = column_test(self, 2);
    py::list pairs;
    const py::ssize_t n = sup::column_count(df);
    for (py::ssize_t i = 0; i < n; ++i) {
        if (!sup::eligible(first, df, i, col_names, col_dtypes)) {
            continue;
        }
        for (py::ssize_t j = 0; j < n; ++j) {
            if (j != i && sup::eligible(second, df, j, col_names, col_dtypes)) {
                pairs.append(py::make_tuple(i, j));
            }
        }
    }
    sup::check_enumeration(self, df, col_names, col_dtypes, py::len(pairs));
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
    merged.attr("sort")();
    return merged;
}

// An enumerated pair as a new tuple of its first two items.
py::object as_pair(const py::handle &pair) {
    return py::make_tuple(pair[py::int_(0)], pair[py::int_(1)]);
}

py::object ta2_fit(const py::object &self, const py::object &X, const py::object & /*y*/,
                   const py::object &col_names_arg, const py::object &col_dtypes_arg,
                   const py::object &col_as_json_objects) {
    const auto [col_names, col_dtypes] =
        sup::start_fit(self, X, "TA2.fit", SparseInput::kRefused,
                       col_names_arg, col_dtypes_arg, col_as_json_objects);
    py::object resolve = ns("resolve_basic_datatypes");
    py::setattr(self, "datatypes1", resolve(self.attr("datatypes1")));
    py::setattr(self, "datatypes2", resolve(self.attr("datatypes2")));
    sup::choose_candidates(self, X, col_names, col_dtypes, "colid_pairs_", nullptr, &as_pair);
    sup::record_fit_width(self, X);
    return self;
}

py::object ta2_exec_tr(const py::object &self, const py::object &i, const py::object &df_) {
    py::object pair = self.attr("colid_pairs_")[i];
    py::object recorded = sup::recorded_dtypes(self, df_);
    py::object first =
        sup::column_of(df_, sized_index(py::int_(pair[py::int_(0)]), PyExc_IndexError), recorded);
    py::object second =
        sup::column_of(df_, sized_index(py::int_(pair[py::int_(1)]), PyExc_IndexError), recorded);
    return sup::new_block(self.attr("fun")(first, second), df_, sup::Shape::values, "TA2");
}

// TA2's part of the binary-ufunc gate: exec_tr, which calls the function on
// the pair's column views, is TA2's own.
bool calls_fun_itself(const py::object &self, const py::object & /*fun*/) {
    return uses_native_method(self, "exec_tr", kThisModule, "TA2.exec_tr");
}

// The general path joins through the base class's safe_computed_columns.
constexpr sup::BinaryUfuncSite kBinaryUfuncSite{sup::Join::base_class,
                                                sup::PairItems::first_two, &calls_fun_itself};

py::object ta2_transform(const py::object &self, const py::object &X, const py::object &n_jobs,
                         const py::object &return_new_cols_only) {
    sup::require_matrix(X, "TA2.transform", SparseInput::kRefused);
    py::list pairs(self.attr("colid_pairs_"));
    sup::check_fit_width(self, X, pairs);
    const bool on_pool = sup::pool_requested(self, sup::PoolSwitch::any_true);
    if (!on_pool) {
        if (auto out = sup::try_binary_ufunc_columns(self, X, pairs, return_new_cols_only,
                                                     kBinaryUfuncSite)) {
            sup::record_one_column_each(self, pairs, out->attr("dtype"), "__");
            return std::move(*out);
        }
    }
    py::list positions;
    for (size_t i = 0; i < pairs.size(); ++i) {
        positions.append(py::int_(i));
    }
    py::list new_cols = sup::exec_each(self, positions, X, n_jobs, on_pool,
                                         {"TA2.transform", "fun"}, &sup::clean_in_place);

    sup::record_new_columns(self, pairs, new_cols, "__");
    return sup::join_new_columns(self, new_cols, X, return_new_cols_only, sup::Join::base_class,
                                 "TA2.transform");
}

}  // namespace

void define_ta2(py::module_ &module) {
    ClassBuilder cls(module, "TA2");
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
    for (const auto &[test, list] : tests) {
        cls.method(
            test,
            [list](const py::object &self, const py::object &dfc, const py::object &dfcname) {
                return sup::all_constraints_satisfied(self.attr(list), self.attr("tgraph"), dfc,
                                                      dfcname);
            },
            py::arg("self"), py::arg("dfc"), py::arg("dfcname"));
    }
    cls.create(py::make_tuple(module.attr("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::varnel
