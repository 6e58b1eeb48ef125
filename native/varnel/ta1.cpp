// TA1, the unary function transform: the function applied to every eligible
// column, each result one or several new columns.
//
// - Eligibility of column j: str(col_dtypes[j]) in
//   resolve_basic_datatypes(datatypes), then the method all_fc_satisifed
//   (the predicate walk with the graph's cache); a failing dtype read prints
//   the column count and the column first.
// - fit: with apply_all true, the eligible columns (capped by the graph);
//   with apply_all false, the one column of a one-column matrix.
// - transform: exec_tr (also the work item of the pool, which TA1 takes for
//   the graph switch's True object only) calls the function on a column (a
//   named Series for functions that read the name) and cleans its values
//   privately; names are name(column), descriptions function nodes, and the
//   base class's safe_computed_columns joins the blocks to X.
#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "varnel/fit_support.hpp"
#include "varnel/new_blocks.hpp"
#include "varnel/pool.hpp"
#include "varnel/readonly_columns.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

namespace sup = support;

void ta1_init(const py::object &self, const py::object &fun, const py::object &name,
              const py::object &datatypes, const py::object &feat_constraints,
              const py::object &tgraph, const py::object &apply_all, const py::object &col_names,
              const py::object &col_dtypes, const py::object &col_as_json_objects) {
    py::setattr(self, "fun", fun);
    py::setattr(self, "name", name.is_none() ? py::object(fun.attr("__name__")) : name);
    py::setattr(self, "datatypes", datatypes);
    py::setattr(self, "feat_constraints", sup::constraints_or_empty(feat_constraints));
    py::setattr(self, "tgraph", tgraph);
    py::setattr(self, "apply_all", apply_all);
    sup::store_column_description(self, col_names, col_dtypes, col_as_json_objects);
    sup::set_uid(self, "TA1-", self.attr("name"));
}

sup::ColumnTest column_test(const py::object &self) {
    sup::ColumnTest test;
    test.datatypes = self.attr("datatypes");
    test.satisfied = self.attr("all_fc_satisifed");
    test.report = sup::ColumnTest::Report::column_count_and_column;
    return test;
}

py::object ta1_descriptor(const py::object &self, const py::object &df,
                          const py::object &col_names, const py::object &col_dtypes) {
    return sup::descriptor_of(sup::eligible_columns(column_test(self), df, col_names, col_dtypes));
}

py::list ta1_candidates(const py::object &self, const py::object &df, const py::object &col_names,
                        const py::object &col_dtypes) {
    py::list eligible = sup::eligible_columns(column_test(self), df, col_names, col_dtypes);
    sup::check_enumeration(self, df, col_names, col_dtypes, py::len(eligible));
    return eligible;
}

py::object ta1_fit(const py::object &self, const py::object &X, const py::object & /*y*/,
                   const py::object &col_names_arg, const py::object &col_dtypes_arg,
                   const py::object &col_as_json_objects) {
    const auto [col_names, col_dtypes] =
        sup::start_fit(self, X, "TA1.fit", SparseInput::kRefused,
                       col_names_arg, col_dtypes_arg, col_as_json_objects);
    if (!truthy(self.attr("apply_all"))) {
        if (!sup::take_the_only_column(self, X, "colids_", sup::NameJoin::as_text)) {
            return py::none();
        }
    } else {
        sup::choose_candidates(self, X, col_names, col_dtypes, "colids_", nullptr, nullptr);
    }
    sup::record_fit_width(self, X);
    return self;
}

py::object ta1_all_fc_satisifed(const py::object &self, const py::object &dfc,
                                const py::object &col_name) {
    return sup::all_constraints_satisfied(self.attr("feat_constraints"), self.attr("tgraph"), dfc,
                                          col_name);
}

py::object ta1_exec_tr(const py::object &self, const py::object &colid, const py::object &df_) {
    py::object fun = self.attr("fun");
    const py::ssize_t j = sized_index(py::int_(colid), PyExc_IndexError);
    py::object column = sup::column_of(df_, j, sup::recorded_dtypes(self, df_));
    py::object result;
    if (sup::function_needs_named_series(fun)) {
        result = fun(sup::named_series(column, self.attr("col_names_")[colid]));
    } else {
        result = fun(column);
    }
    return sup::new_block(result, df_, sup::Shape::values, "TA1");
}

py::object ta1_transform(const py::object &self, const py::object &X, const py::object &n_jobs,
                         const py::object &return_new_cols_only) {
    // A frame or a sparse matrix gets the message naming to_numpy() or
    // toarray(), not the bare assertion; anything else that is no ndarray (a
    // Series) meets the assertion before the dimension check.
    accept_input(X, "TA1.transform", SparseInput::kRefused, FrameInput::kRefused);
    if (assertions_enabled() && !py::isinstance(X, ns("np").attr("ndarray"))) {
        raise_assertion();
    }
    sup::require_matrix(X, "TA1.transform", SparseInput::kRefused);
    if (sup::refuses_wider_matrix(self, X, sup::NameJoin::as_text)) {
        return py::none();
    }
    py::list colids(self.attr("colids_"));
    sup::check_fit_width(self, X, colids);
    const bool on_pool = sup::pool_requested(self, sup::PoolSwitch::true_object);
    py::list new_cols = sup::exec_each(self, colids, X, n_jobs, on_pool,
                                         {"TA1.transform", "fun"});

    sup::record_new_columns(self, colids, new_cols, "");
    return sup::join_new_columns(self, new_cols, X, return_new_cols_only, sup::Join::base_class,
                                 "TA1.transform");
}

}  // namespace

void define_ta1(py::module_ &module) {
    ClassBuilder cls(module, "TA1");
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
    cls.create(py::make_tuple(module.attr("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::varnel
