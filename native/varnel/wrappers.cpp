// Tproxy, which stands in for an already fitted transform, and TNoOp, a
// transform that changes nothing.
#include "common/py/estimator_protocol.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

// --- Tproxy ---------------------------------------------------------------

void tproxy_init(const py::object &self, const py::object &trobj) {
    self.attr("trobj") = trobj;
    self.attr("long_name") = trobj.attr("long_name");
    self.attr("uid") = self.attr("long_name");
    self.attr("name") = trobj.attr("name");
}

// The wrapped transform is already fitted: nothing to do. Every parameter
// but X defaults to None, so fit_transform(X) works.
py::object tproxy_fit(const py::object &self, const py::object &, const py::object &,
                      const py::object &, const py::object &) {
    return self;
}

py::object tproxy_transform(const py::object &self, const py::object &X, const py::object &) {
    py::object trobj = self.attr("trobj");
    py::object result = trobj.attr("transform")(X);
    for (const char *name :
         {"new_column_names_", "new_column_dtypes_", "new_column_as_json_objects_"}) {
        self.attr(name) = trobj.attr(name);
    }
    return result;
}

// --- TNoOp ------------------------------------------------------------------

void tnoop_init(const py::object &self, const py::object &fun, const py::object &name,
                const py::object &datatypes, const py::object &feat_constraints,
                const py::object &tgraph) {
    self.attr("tgraph") = tgraph;
    self.attr("fun") = py::none();
    self.attr("name") = name.is_none() ? fun.attr("__name__") : name;
    self.attr("datatypes") = datatypes;
    self.attr("feat_constraints") = feat_constraints.is_none() ? py::list() : feat_constraints;
    // The uid shows the name as given (None included), not the derived one.
    self.attr("uid") = py::str("TNoOp-") + py::str(name) + py::str("_") +
                       py::str(ns("uuid").attr("uuid4")());
    self.attr("long_name") = self.attr("uid");
}

py::object tnoop_transform(const py::object &, const py::object &df, const py::object &) {
    return df;
}

py::object tnoop_fit(const py::object &self, const py::object &, const py::object &) {
    self.attr("colids_") = py::list();
    return self;
}

}  // namespace

void define_tproxy(py::module_ &m) {
    ClassBuilder(m, "Tproxy")
        .method("__init__", &tproxy_init, py::arg("self"), py::arg("trobj"))
        .method("fit", &tproxy_fit, py::arg("self"), py::arg("X"),
                py::arg("y") = py::none(), py::arg("col_names") = py::none(),
                py::arg("col_dtypes") = py::none())
        .method("transform", &tproxy_transform, py::arg("self"), py::arg("X"),
                py::arg("n_jobs") = 1)
        // The proxy keeps no fitted state: it stands in for a transform
        // that was fitted before the proxy was built.
        .method(kFittedCheckHook, &always_fitted, py::arg("self"))
        .create(py::make_tuple(ns("TavironTransformer")), no_output_wrapping());
}

void define_tnoop(py::module_ &m) {
    ClassBuilder(m, "TNoOp")
        .method("__init__", &tnoop_init, py::arg("self"), py::arg("fun"), py::arg("name"),
                py::arg("datatypes"), py::arg("feat_constraints"),
                py::arg("tgraph") = py::none())
        .method("transform", &tnoop_transform, py::arg("self"), py::arg("df"),
                py::arg("n_jobs") = 1)
        .method("fit", &tnoop_fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .create(py::make_tuple(ns("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::varnel
