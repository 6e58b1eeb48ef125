// TB1, the per-column estimator transform: one new instance of an estimator
// class fitted on each eligible column alone (as an array of one column),
// applied to that column by `transform`.
//
// - Eligibility of column c: str(col_dtypes[c]) is in `datatypes` (expanded
//   by `fit`) and no predicate answers the False object (graph cache first).
// - The graph may cap the chosen columns at random; with apply_all false the
//   one column of a one-column matrix is taken whatever it is.
// - transform: each column's result is normalised to a two-dimensional array
//   and cleaned of NaN and infinities on a private copy (exec_tr, also the
//   work item of the process-pool path), then named and described; several
//   outputs of one column carry the output number in the name and in the
//   description's function name. The new blocks are joined with X once.
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "common/py/sparse_storage.hpp"
#include "varnel/fit_support.hpp"
#include "varnel/new_blocks.hpp"
#include "varnel/pool.hpp"
#include "varnel/readonly_columns.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

namespace sup = support;

// ============================================================================
// Construction
// ============================================================================

void tb1_init(const py::object &self, const py::object &tans_class, const py::object &name,
              const py::object &datatypes, const py::object &feat_constraints,
              const py::object &tgraph, const py::object &apply_all, const py::object &col_names,
              const py::object &col_dtypes, const py::object &col_as_json_objects) {
    py::setattr(self, "tans_class", tans_class);
    py::setattr(self, "name", name.is_none() ? sup::estimator_name(tans_class) : name);
    py::setattr(self, "datatypes", datatypes);
    py::setattr(self, "feat_constraints", sup::constraints_or_empty(feat_constraints));
    py::setattr(self, "tgraph", tgraph);
    py::setattr(self, "apply_all", apply_all);
    sup::store_column_description(self, col_names, col_dtypes, col_as_json_objects);
    sup::set_uid(self, "TB1-", name);  // the argument as passed
}

// ============================================================================
// Eligibility and candidates
// ============================================================================

// Column c qualifies when str(col_dtypes[c]) is in `datatypes` as fit
// expanded them and all_fc_satisifed does not refuse it.
sup::ColumnTest column_test(const py::object &self) {
    sup::ColumnTest test;
    test.datatypes = self.attr("datatypes");
    test.expand = false;
    test.satisfied = self.attr("all_fc_satisifed");
    test.reader = "TB1.fit";
    return test;
}

py::object tb1_descriptor(const py::object &self, const py::object &df,
                          const py::object &col_names, const py::object &col_dtypes) {
    return sup::descriptor_of(sup::eligible_columns(column_test(self), df, col_names, col_dtypes));
}

py::object tb1_candidates(const py::object &self, const py::object &df,
                          const py::object &col_names, const py::object &col_dtypes) {
    py::list eligible = sup::eligible_columns(column_test(self), df, col_names, col_dtypes);
    sup::check_enumeration(self, df, col_names, col_dtypes, eligible.size());
    return eligible;
}

py::object tb1_all_fc_satisifed(const py::object &self, const py::object &dfc,
                                const py::object &dfcname) {
    return sup::all_constraints_satisfied(self.attr("feat_constraints"), self.attr("tgraph"), dfc,
                                          dfcname);
}

// The column position of a drawn candidate: a one-element tuple, or the bare
// id a one-position descriptor hands back; as a plain int.
py::object drawn_column(const py::handle &drawn) {
    if (PyTuple_Check(drawn.ptr())) {
        return sup::plain_index(py::object(py::reinterpret_borrow<py::tuple>(drawn)[0]));
    }
    return sup::plain_index(drawn);
}

// Column c of X as its estimator receives it: shape (rows, 1).
py::object estimator_column(const py::object &self, const py::object &X, const py::object &c) {
    py::object column =
        sup::column_of(X, sized_index(c, PyExc_IndexError), sup::recorded_dtypes(self, X));
    return for_an_estimator(column.attr("reshape")(-1, 1));
}

py::object tb1_fit(const py::object &self, const py::object &X, const py::object & /*y*/,
                   const py::object &col_names_arg, const py::object &col_dtypes_arg,
                   const py::object &col_as_json_objects) {
    const auto [col_names, col_dtypes] =
        sup::start_fit(self, X, "TB1.fit", SparseInput::kRead,
                       col_names_arg, col_dtypes_arg, col_as_json_objects);
    py::setattr(self, "datatypes", ns("resolve_basic_datatypes")(self.attr("datatypes")));
    if (truthy(self.attr("apply_all"))) {
        sup::choose_candidates(self, X, col_names, col_dtypes, "colids_", &drawn_column, nullptr);
    } else if (!sup::take_the_only_column(self, X, "colids_", sup::NameJoin::with_plus)) {
        return py::none();
    }
    sup::read_columns_by_position(X, "TB1.fit", self.attr("colids_"));
    py::list fitted;
    py::setattr(self, "tobjects_", fitted);
    py::object tans_class = self.attr("tans_class");
    for (py::handle c : self.attr("colids_")) {
        // Pinned to scikit-learn's default output: transform reads what the
        // estimator returns as an array, whatever transform_output says.
        py::object estimator = pin_default_output(tans_class());
        py::object result = estimator.attr("fit")(
            estimator_column(self, X, py::reinterpret_borrow<py::object>(c)));
        if (!result.is_none()) {
            estimator = result;
        }
        fitted.append(estimator);
    }
    sup::record_fit_width(self, X);
    return self;
}

// ============================================================================
// Applying
// ============================================================================

py::object tb1_exec_tr(const py::object &self, const py::object &i, const py::object &df_) {
    py::object c = self.attr("colids_")[i];
    py::object result =
        self.attr("tobjects_")[i].attr("transform")(estimator_column(self, df_, c));
    return sup::new_block(result, df_, sup::Shape::any_result, "TB1");
}

py::object tb1_transform(const py::object &self, const py::object &X, const py::object &n_jobs,
                         const py::object &return_new_cols_only) {
    sup::require_matrix(X, "TB1.transform", SparseInput::kRead);
    if (sup::refuses_wider_matrix(self, X, sup::NameJoin::with_plus)) {
        return py::none();
    }
    py::list colids(self.attr("colids_"));
    sup::check_fit_width(self, X, colids);
    sup::read_columns_by_position(X, "TB1.transform", colids);
    py::list positions;
    for (size_t i = 0; i < colids.size(); ++i) {
        positions.append(py::int_(i));
    }
    const bool on_pool = sup::pool_requested(self, sup::PoolSwitch::any_true);
    py::list results = sup::exec_each(self, positions, X, n_jobs, on_pool,
                                        {"TB1.transform", "tans_class"});

    py::object name = self.attr("name");
    py::object col_names = self.attr("col_names_");
    py::object descriptions = self.attr("col_as_json_objects_");
    sup::NewColumns columns(col_names);
    py::list blocks;
    for (size_t i = 0; i < colids.size(); ++i) {
        // A result of the pool or of an overridden exec_tr: normalised again
        // (an array passes unchanged).
        py::object block = sup::new_block(results[i], X, sup::Shape::any_result, "TB1");
        py::object c = colids[i];
        py::list inputs;
        inputs.append(descriptions[c]);
        py::object inner = py::str("(") + py::str(col_names[c]) + py::str(")");
        columns.add_function_outputs(block, name, inner, inputs, sup::Outputs::numbered_function);
        blocks.append(block);
    }
    columns.store(self);
    return sup::join_new_columns(self, blocks, X, return_new_cols_only, sup::Join::concatenate,
                                 "TB1.transform");
}

}  // namespace

void define_tb1(py::module_ &module) {
    ClassBuilder cls(module, "TB1");
    cls.method("__init__", &tb1_init, py::arg("self"), py::arg("tans_class"), py::arg("name"),
               py::arg("datatypes"), py::arg("feat_constraints"), py::arg("tgraph") = py::none(),
               py::arg("apply_all") = true, py::arg("col_names") = py::none(),
               py::arg("col_dtypes") = py::none(), py::arg("col_as_json_objects") = py::none());
    sup::add_transform_method(cls, &tb1_transform);
    sup::add_candidate_methods(cls, &tb1_descriptor, &tb1_candidates);
    cls.method("namestr", &sup::namestr, py::arg("self"), py::arg("obj"), py::arg("namespace"));
    sup::add_fit_method(cls, &tb1_fit);
    cls.method("all_fc_satisifed", &tb1_all_fc_satisifed, py::arg("self"), py::arg("dfc"),
               py::arg("dfcname"));
    cls.method("exec_tr", &tb1_exec_tr, py::arg("self"), py::arg("i"), py::arg("df_"));
    cls.create(py::make_tuple(module.attr("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::varnel
