// TB2, the pairwise estimator transform over DataFrame columns: one new
// instance of an estimator class per ordered pair of distinct columns whose
// first column qualifies by (datatypes1, feat_constraints1) and second by
// (datatypes2, feat_constraints2).
//
// - Columns are addressed by their labels throughout: candidates are label
//   pairs, and fit and transform select the pair's columns by label, so
//   frames labelled other than 0..n-1 work.
// - Each estimator is fitted on, and later applied to, the same two
//   one-column frames (first column first).
// - transform appends the new columns to a shallow copy of the input frame in
//   one concatenation, replaces NaN and infinities by 0 and returns the frame
//   (or the new columns alone). It is bound as `transform` and `tansform`.
#include "common/py/accepted_input.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "varnel/fit_support.hpp"
#include "varnel/new_blocks.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

namespace sup = support;

void tb2_init(const py::object &self, const py::object &tans_class, const py::object &name,
              const py::object &datatypes1, const py::object &feat_constraints1,
              const py::object &datatypes2, const py::object &feat_constraints2,
              const py::object &tgraph, const py::object &apply_all) {
    py::setattr(self, "apply_all", apply_all);
    py::setattr(self, "tgraph", tgraph);
    py::setattr(self, "tans_class", tans_class);
    py::setattr(self, "name", name.is_none() ? sup::estimator_name(tans_class) : name);
    py::setattr(self, "datatypes1", datatypes1);
    py::setattr(self, "datatypes2", datatypes2);
    py::setattr(self, "feat_constraints1", sup::constraints_or_empty(feat_constraints1));
    py::setattr(self, "feat_constraints2", sup::constraints_or_empty(feat_constraints2));
    sup::set_uid(self, "TB2-", name);  // the argument as passed
}

// ============================================================================
// Eligibility and candidates
// ============================================================================

// The predicate walk for a Series named by its column label.
py::object constraints_satisfied(const py::object &self, const char *constraints,
                                 const py::object &dfc) {
    py::object dfcname = dfc.attr("name");
    return sup::all_constraints_satisfied(self.attr(constraints), self.attr("tgraph"), dfc,
                                          dfcname);
}

py::object tb2_all_fc1_satisifed(const py::object &self, const py::object &dfc) {
    return constraints_satisfied(self, "feat_constraints1", dfc);
}

py::object tb2_all_fc2_satisifed(const py::object &self, const py::object &dfc) {
    return constraints_satisfied(self, "feat_constraints2", dfc);
}

// The test of position 1 or 2: the dtype text in the datatypes as fit
// expanded them, then all_fc1_satisifed or all_fc2_satisifed on the Series.
sup::ColumnTest column_test(const py::object &self, int position) {
    sup::ColumnTest test;
    test.datatypes = self.attr(position == 1 ? "datatypes1" : "datatypes2");
    test.expand = false;
    test.satisfied = self.attr(position == 1 ? "all_fc1_satisifed" : "all_fc2_satisifed");
    return test;
}

py::list qualifying_labels(const py::object &self, int position, const py::object &df) {
    const sup::ColumnTest test = column_test(self, position);
    py::list labels;
    for (py::handle label : py::list(df.attr("columns"))) {
        if (sup::eligible_in_frame(test, df, label)) {
            labels.append(label);
        }
    }
    return labels;
}

py::object tb2_descriptor(const py::object &self, const py::object &df,
                          const py::object & /*col_names*/, const py::object & /*col_dtypes*/) {
    py::list first = qualifying_labels(self, 1, df);
    py::list second = qualifying_labels(self, 2, df);
    return sup::descriptor_of(first, second);
}

py::list tb2_candidates(const py::object &self, const py::object &df) {
    const sup::ColumnTest test1 = column_test(self, 1);
    const sup::ColumnTest test2 = column_test(self, 2);
    py::list pairs;
    py::list labels(df.attr("columns"));
    for (py::handle first : labels) {
        if (!sup::eligible_in_frame(test1, df, first)) {
            continue;
        }
        for (py::handle second : labels) {
            if (py::reinterpret_borrow<py::object>(second).equal(
                    py::reinterpret_borrow<py::object>(first))) {
                continue;
            }
            if (sup::eligible_in_frame(test2, df, second)) {
                pairs.append(py::make_tuple(first, second));
            }
        }
    }
    return pairs;
}

// ============================================================================
// Fitting and applying
// ============================================================================

// The column labelled `label` as a one-column frame with the frame's index.
py::object one_column_frame(const py::object &df, const py::object &label) {
    return ns("pd").attr("DataFrame")(df[label]);
}

py::object tb2_fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    // pandas reads X as a frame: a sparse matrix becomes no frame of its cells.
    accept_input(X, "TB2.fit", SparseInput::kRefused, FrameInput::kTaken);
    py::object resolve = ns("resolve_basic_datatypes");
    py::setattr(self, "datatypes1", resolve(self.attr("datatypes1")));
    py::setattr(self, "datatypes2", resolve(self.attr("datatypes2")));
    py::object df = ns("pd").attr("DataFrame")(X);
    py::setattr(self, "col_id_pairs_", self.attr("get_candidates")(df));
    py::object tgraph = self.attr("tgraph");
    if (!tgraph.is_none() && !tgraph.attr("max_feature_generate_one_node").is_none()) {
        py::setattr(self, "col_id_pairs_",
                    self.attr("reduce_count_of_candidates")(
                        self.attr("col_id_pairs_"), tgraph.attr("max_feature_generate_one_node")));
    }
    py::list fitted;
    py::setattr(self, "tobjects_", fitted);
    py::object tans_class = self.attr("tans_class");
    for (py::handle pair : self.attr("col_id_pairs_")) {
        // Pinned to scikit-learn's default output: the new columns' labels come
        // from what transform returns, whatever transform_output says.
        py::object estimator = pin_default_output(tans_class());
        py::object trained = estimator.attr("fit")(one_column_frame(df, pair[py::int_(0)]),
                                                   one_column_frame(df, pair[py::int_(1)]));
        if (!trained.is_none()) {
            estimator = trained;
        }
        fitted.append(estimator);
    }
    return self;
}

// An estimator's output as a DataFrame, by the exact name of its type.
py::object as_frame(const py::object &new_cols) {
    py::object DataFrame = ns("pd").attr("DataFrame");
    const std::string kind = py::str(py::type::of(new_cols).attr("__name__"));
    if (kind == "Series") {
        return DataFrame(new_cols.attr("to_numpy")());
    }
    if (kind == "csr_matrix") {
        return DataFrame(new_cols.attr("toarray")());
    }
    return DataFrame(new_cols);
}

py::object tb2_transform(const py::object &self, const py::object &X,
                         const py::object & /*n_jobs*/, const py::object &return_new_cols_only) {
    accept_input(X, "TB2.transform", SparseInput::kRefused, FrameInput::kTaken);
    py::object pd = ns("pd");
    py::object np = ns("np");
    py::object df = pd.attr("DataFrame")(X);
    py::object df1 = df.attr("copy")(py::arg("deep") = false);
    py::object name = self.attr("name");
    py::list pairs(self.attr("col_id_pairs_"));
    py::list tobjects(self.attr("tobjects_"));

    // New columns, made unique against the input labels and one another.
    sup::UniqueNames unique(df1.attr("columns"));
    py::list new_names;
    py::dict new_columns;
    for (size_t cnt = 0; cnt < pairs.size(); ++cnt) {
        py::object pair = pairs[cnt];
        py::object first = pair[py::int_(0)];
        py::object second = pair[py::int_(1)];
        py::object produced = tobjects[cnt].attr("transform")(one_column_frame(df, first),
                                                              one_column_frame(df, second));
        py::object frame = as_frame(produced);
        py::list output_labels(frame.attr("columns"));
        py::object inner = py::str("(") + py::str(first) + py::str("__") + py::str(second) +
                           py::str(")");
        for (py::handle label : output_labels) {
            py::object proposed = output_labels.size() == 1
                                      ? name + inner
                                      : name + py::str("_") + py::str(label) + inner;
            py::object new_name = unique.make(proposed);
            py::object values = frame[label].attr("to_numpy")();
            if (py::len(values) != py::len(df1)) {
                throw py::value_error(
                    "TB2.transform: the estimator for " + std::string(py::str(inner)) +
                    " returned " + std::to_string(py::len(values)) + " rows for " +
                    std::to_string(py::len(df1)) + " input rows");
            }
            new_names.append(new_name);
            new_columns[new_name] = values;
        }
    }

    py::object result = df1;
    if (truthy(return_new_cols_only)) {
        result = pd.attr("DataFrame")(new_columns, py::arg("index") = df1.attr("index"),
                                      py::arg("columns") = new_names);
    } else if (!new_names.empty()) {
        py::object added = pd.attr("DataFrame")(new_columns, py::arg("index") = df1.attr("index"),
                                                py::arg("columns") = new_names);
        result = pd.attr("concat")(py::make_tuple(df1, added), py::arg("axis") = 1);
    }
    py::list markers;
    markers.append(np.attr("nan"));
    markers.append(np.attr("inf"));
    markers.append(-np.attr("inf"));
    result = result.attr("replace")(markers, 0);
    py::object any_null = result.attr("isnull")().attr("any")().attr("any")();
    if (truthy(any_null)) {
        builtin("print")(py::str("Null values in newly transformed df through ") + py::str(name) +
                         py::str(" : ") + py::str(any_null) + py::str(" "));
    }
    return result;
}

}  // namespace

void define_tb2(py::module_ &module) {
    ClassBuilder cls(module, "TB2");
    cls.method("__init__", &tb2_init, py::arg("self"), py::arg("tans_class"), py::arg("name"),
                py::arg("datatypes1"), py::arg("feat_constraints1"), py::arg("datatypes2"),
                py::arg("feat_constraints2"), py::arg("tgraph") = py::none(),
                py::arg("apply_all") = true)
        .method("tansform", &tb2_transform, py::arg("self"), py::arg("X"), py::arg("n_jobs") = 1,
                py::arg("return_new_cols_only") = false)
        .method("get_candidates_space_descriptor", &tb2_descriptor, py::arg("self"),
                py::arg("df"), py::arg("col_names"), py::arg("col_dtypes"))
        .method("get_candidates", &tb2_candidates, py::arg("self"), py::arg("df"))
        .method("namestr", &sup::namestr, py::arg("self"), py::arg("obj"), py::arg("namespace"))
        .method("fit", &tb2_fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("all_fc1_satisifed", &tb2_all_fc1_satisifed, py::arg("self"), py::arg("dfc"))
        .method("all_fc2_satisifed", &tb2_all_fc2_satisifed, py::arg("self"), py::arg("dfc"));
    // The same method under the name scikit-learn's fit_transform and
    // pipelines call.
    sup::add_transform_method(cls, &tb2_transform);
    cls.create(py::make_tuple(module.attr("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::varnel
