// ColumnSelector: selects columns of an array (or elements of a list) by
// position through quendry's numpy_select_columns, and records whether it
// selected.
#include "common/py/accepted_input.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

constexpr const char *kStep = "ColumnSelector";

void init(const py::object &self, const py::object &columns_indices_list,
          const py::object &activate_flag) {
    self.attr("activate_flag") = activate_flag;
    self.attr("columns_indices_list") = columns_indices_list;
    self.attr("columns_selected_flag") = false;
}

py::object fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    check_input(X, InputCheck::kTwoDims);
    StepTrace trace(kStep, "fit", X, TraceForm{true, false, true});
    truthy(self.attr("activate_flag"));  // read as every call does; nothing to learn
    trace.end(X);
    return self;
}

// The selection failed when a non-empty list of positions selected nothing
// from an input with several columns: some position is out of range.
// (A one-column input, which numpy_select_columns declines with its own
// warning, is passed on as it is.)
void refuse_failed_selection(const py::object &X, const py::object &positions) {
    if (!PyList_Check(positions.ptr()) || py::len(positions) == 0) {
        return;
    }
    py::object columns;
    if (PyList_Check(X.ptr())) {
        if (py::len(X) == 1) {
            return;
        }
        columns = py::int_(py::len(X));
    } else {
        if (compares(X.attr("ndim"), py::int_(1), Py_EQ)) {
            return;
        }
        columns = X.attr("shape")[py::int_(1)];
    }
    py::object message = py::str("ColumnSelector: cannot select the positions {} from {} columns: "
                                 "every position must lie in [0, {})")
                             .format(py::repr(positions), columns, columns);
    raise_error(PyExc_ValueError, message);
}

py::object transform(const py::object &self, const py::object &X) {
    check_input(X, InputCheck::kAtLeastTwoDims);
    const bool active = truthy(self.attr("activate_flag"));
    py::object positions = active ? py::object(self.attr("columns_indices_list")) : py::none();
    // numpy_select_columns indexes X by a non-empty list of positions: a
    // frame, or a sparse format it cannot index, is refused here, under this
    // step's name and before the trace.
    if (PyList_Check(positions.ptr()) && PyList_GET_SIZE(positions.ptr()) > 0) {
        accept_input(X, "ColumnSelector.transform", SparseInput::kHandedOnByColumn,
                     FrameInput::kRefused);
    }
    StepTrace trace(kStep, "transform", X, TraceForm{true, false, true});
    py::object Y = X;
    if (active) {
        auto [selected, flag] =
            unpack<2>(ns("numpy_select_columns")(X, py::arg("columns_indices_list") = positions));
        self.attr("columns_selected_flag") = flag;
        if (!truthy(flag)) {
            refuse_failed_selection(X, positions);
        }
        Y = selected;
    } else {
        self.attr("columns_selected_flag") = false;
    }
    trace.end(Y);
    transform_return(self, X, Y);
    return Y;
}

constexpr const char *kClassDoc =
    "\n    Selects a subset of columns for a given numpy array or subset of elements of a "
    "list\n    ";
constexpr const char *kInitDoc =
    "\n\n        :param columns_indices_list: list of indices to select numpy columns or list "
    "elements\n        :param activate_flag: determines whether transformer is active or not\n"
    "        ";

}  // namespace

void define_column_selector(py::module_ &m) {
    define_step(m, "ColumnSelector", kClassDoc, Named("__init__").doc(kInitDoc), &init, &fit,
                &transform, &always_fitted, py::arg("columns_indices_list"),
                py::arg("activate_flag") = true);
}

}  // namespace kestro::exportable
