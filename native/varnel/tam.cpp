// TAM, one estimator over the whole matrix: every column is an input (no
// eligibility test, no cap; the graph is never read), so the candidate space
// holds one candidate, the tuple of all column positions.
//
// - fit: a fresh estimator (a new instance of a class, a deep copy of an
//   instance, through get_obj_clone_or_new_class_obj) pinned to
//   scikit-learn's default output, fitted on the selected columns.
// - transform: the estimator's output is cleaned in place (a copy only when
//   it is read-only or shares memory with X); its columns are named name_i,
//   described by leaves, and returned alone (the cleaned output itself) or
//   after X.
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "common/py/sparse_storage.hpp"
#include "varnel/fit_support.hpp"
#include "varnel/new_blocks.hpp"
#include "varnel/readonly_columns.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

namespace sup = support;

void tam_init(const py::object &self, const py::object &tans_class, const py::object &name,
              const py::object &tgraph, const py::object &apply_all, const py::object &col_names,
              const py::object &col_dtypes, const py::object &col_as_json_objects) {
    sup::store_column_description(self, col_names, col_dtypes, col_as_json_objects);
    py::setattr(self, "apply_all", apply_all);
    py::setattr(self, "tgraph", tgraph);
    py::setattr(self, "tans_class", tans_class);
    py::setattr(self, "name", name.is_none() ? sup::estimator_name(tans_class) : name);
    sup::set_uid(self, "TAM-", name);  // the argument as passed
}

py::tuple all_positions(const py::object &df) {
    const py::ssize_t n = sup::column_count(df);
    py::tuple positions(n);
    for (py::ssize_t j = 0; j < n; ++j) {
        positions[j] = py::int_(j);
    }
    return positions;
}

py::object tam_descriptor(const py::object & /*self*/, const py::object &df,
                          const py::object & /*col_names*/, const py::object & /*col_dtypes*/) {
    return ns("SingletonCandidateSpaceDescriptor")(all_positions(df));
}

py::list tam_candidates(const py::object &self, const py::object &df, const py::object &col_names,
                        const py::object &col_dtypes) {
    py::list candidates;
    candidates.append(all_positions(df));
    if (assertions_enabled()) {
        py::object descriptor =
            self.attr("get_candidates_space_descriptor")(df, col_names, col_dtypes);
        py::list expected;
        expected.append(descriptor.attr("get_candidate")(0));
        if (!expected.equal(candidates)) {
            raise_assertion();
        }
    }
    return candidates;
}

py::object selected_columns(const py::object &self, const py::object &X) {
    py::list positions(self.attr("cands")[py::int_(0)]);
    return for_an_estimator(sup::column_slice(X, positions));
}

py::object tam_fit(const py::object &self, const py::object &X, const py::object & /*y*/,
                   const py::object &col_names_arg, const py::object &col_dtypes_arg,
                   const py::object &col_as_json_objects) {
    const auto [col_names, col_dtypes] =
        sup::start_fit(self, X, "TAM.fit", SparseInput::kReadByColumn,
                       col_names_arg, col_dtypes_arg, col_as_json_objects);
    // The copy is pinned to scikit-learn's default output: transform reads
    // what it returns as an array, whatever transform_output says.
    py::setattr(self, "trans_class_obj_",
                pin_default_output(
                    self.attr("get_obj_clone_or_new_class_obj")(self.attr("tans_class"))));
    py::setattr(self, "cands", self.attr("get_candidates")(X, col_names, col_dtypes));
    py::object fitted = self.attr("trans_class_obj_").attr("fit")(selected_columns(self, X));
    if (!fitted.is_none()) {
        py::setattr(self, "trans_class_obj_", fitted);
    }
    return self;
}

py::object tam_transform(const py::object &self, const py::object &X, const py::object & /*n_jobs*/,
                         const py::object &return_new_cols_only) {
    sup::require_matrix(X, "TAM.transform", SparseInput::kReadByColumn);
    py::object output = self.attr("trans_class_obj_").attr("transform")(selected_columns(self, X));
    py::object block = sup::new_block(output, X, sup::Shape::values, "TAM");

    sup::NewColumns columns(self.attr("col_names_"));
    columns.add_leaves(block, self.attr("name"));
    columns.store(self);
    py::list blocks;
    blocks.append(block);
    return sup::join_new_columns(self, blocks, X, return_new_cols_only, sup::Join::one_block,
                                 "TAM.transform");
}

}  // namespace

void define_tam(py::module_ &module) {
    ClassBuilder cls(module, "TAM");
    cls.method("__init__", &tam_init, py::arg("self"), py::arg("tans_class"), py::arg("name"),
               py::arg("tgraph") = py::none(), py::arg("apply_all") = true,
               py::arg("col_names") = py::none(), py::arg("col_dtypes") = py::none(),
               py::arg("col_as_json_objects") = py::none());
    sup::add_candidate_methods(cls, &tam_descriptor, &tam_candidates);
    sup::add_fit_method(cls, &tam_fit);
    sup::add_transform_method(cls, &tam_transform);
    cls.create(py::make_tuple(module.attr("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::varnel
