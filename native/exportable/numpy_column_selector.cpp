// NumpyColumnSelector: X[:, columns], or X itself when `columns` is empty.
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "common/py/sparse_selection.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

// None becomes a fresh empty list, so an instance built without columns hands every X back
// unchanged.
void init(const py::object &self, const py::object &columns) {
    self.attr("columns") = columns.is_none() ? py::list() : columns;
}

py::object transform(const py::object &self, const py::object &X) {
    py::object columns;
    bool selects = false;
    return traced_transform(
        "NumpyColumnSelector", self, X, InputCheck::kTwoDims, TraceForm{},
        [&] {
            // The settings are read once, after the ndim check, and shared with the work below, so
            // both see the same columns.
            columns = self.attr("columns");
            selects = truthy(columns);
            // Only a non-empty selection refuses a frame here, before the Starting line, so a
            // refused X prints nothing.
            if (selects) {
                accept_input(X, "NumpyColumnSelector.transform", SparseInput::kHandedOnByColumn,
                             FrameInput::kRefused);
            }
        },
        [&]() -> py::object {
            // An empty selection skips the refusal too: a frame passes through unchanged and the
            // trace reads its shape.
            if (!selects) {
                return X;
            }
            const py::object all = py::slice(py::none(), py::none(), py::none());
            // For columns [2, 0] the key is (:, [2, 0]), giving X[:, [2, 0]].
            return select_positions(X, py::make_tuple(all, columns));
        });
}

constexpr const char *kClassDoc = "\n    Selects a subset of columns of a numpy array\n    ";

}  // namespace

void define_numpy_column_selector(py::module_ &m) {
    define_step(m, "NumpyColumnSelector", kClassDoc, "__init__", &init, &fit_nothing, &transform,
                &always_fitted, py::arg("columns") = py::none());
}

}  // namespace kestro::exportable
