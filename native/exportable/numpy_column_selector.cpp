// NumpyColumnSelector: X[:, columns], or X itself when `columns` is empty.
#include "common/namespace.hpp"
#include "common/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

void init(const py::object &self, const py::object &columns) {
    self.attr("columns") = columns.is_none() ? py::list() : columns;
}

py::object fit(const py::object &self, const py::object & /*X*/, const py::object & /*y*/) {
    return self;
}

py::object transform(const py::object &self, const py::object &X) {
    return traced_transform("NumpyColumnSelector", self, X, InputCheck::kTwoDims, TraceForm{},
                            [&]() -> py::object {
                                py::object columns = self.attr("columns");
                                if (!truthy(columns)) {
                                    return X;
                                }
                                return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                        columns)];
                            });
}

constexpr const char *kClassDoc = "\n    Selects a subset of columns of a numpy array\n    ";

}  // namespace

void define_numpy_column_selector(py::module_ &m) {
    py::object cls =
        ClassBuilder(m, "NumpyColumnSelector")
            .method("__init__", &init, py::arg("self"), py::arg("columns") = py::none())
            .method("fit", &fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
            .method("transform", &transform, py::arg("self"), py::arg("X"))
            .method("__sklearn_is_fitted__", &stateless_step_is_fitted, py::arg("self"))
            .create(py::make_tuple(m.attr("BaseEstimator"), m.attr("TransformerMixin")),
                    no_output_wrapping());
    set_class_doc(cls, kClassDoc);
}

}  // namespace kestro::exportable
