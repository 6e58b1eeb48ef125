// NumpyApplyAlongAxis: applies a one-dimensional function to the listed
// columns (axis 0) or rows (axis 1) and puts each result back at its
// position; the other columns or rows keep the input's values.
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

void init(const py::object &self, const py::object &func1d, const py::object &axis,
          const py::object &index_list, const py::args &args, const py::kwargs &kwargs) {
    self.attr("func1d") = func1d;
    self.attr("axis") = axis.is_none() ? py::int_(0) : axis;
    self.attr("index_list") = index_list.is_none() ? py::list() : index_list;
    self.attr("args") = py::tuple(args);
    self.attr("kwargs") = py::dict(kwargs);
}

bool equals(const py::handle &value, long number) { return compares(value, py::int_(number), Py_EQ); }

py::object item(const py::object &sequence, const py::object &key) {
    return checked(PyObject_GetItem(sequence.ptr(), key.ptr()));
}

// The listed slices transformed and put back in place. Every listed
// position is applied, in any order; a position listed twice receives its
// (identical) transformed slice twice. Negative positions count from the end,
// as in numpy's selection of the slices.
py::object apply(const py::object &X, const py::object &func1d, const py::object &axis,
                 const py::object &index_list, bool columns) {
    py::object np = ns("np");
    const py::object all = py::slice(py::none(), py::none(), py::none());
    py::object selection = columns ? item(X, py::make_tuple(all, index_list))
                                   : item(X, py::make_tuple(index_list, all));
    py::object transformed = np.attr("apply_along_axis")(func1d, axis, selection);

    py::object shape = X.attr("shape");
    const py::ssize_t n = sized_index(shape[py::int_(columns ? 1 : 0)], PyExc_OverflowError);
    py::list slices;
    for (py::ssize_t i = 0; i < n; ++i) {
        slices.append(columns ? item(X, py::make_tuple(all, py::int_(i)))
                              : item(X, py::make_tuple(py::int_(i), all)));
    }
    py::ssize_t j = 0;
    for (py::handle position : index_list) {
        py::object slice = columns ? item(transformed, py::make_tuple(all, py::int_(j)))
                                   : item(transformed, py::make_tuple(py::int_(j), all));
        checked_status(PyObject_SetItem(slices.ptr(), position.ptr(), slice.ptr()));
        ++j;
    }
    py::object Y = np.attr("array")(slices);
    return columns ? Y.attr("T") : Y;
}

py::object transform(const py::object &self, const py::object &X) {
    TraceForm form;
    form.timed = false;
    py::object index_list;
    py::object axis;
    bool listed = false;
    return traced_transform(
        "NumpyApplyAlongAxis", self, X, InputCheck::kTwoDims, form,
        [&] {
            index_list = self.attr("index_list");
            axis = self.attr("axis");
            listed = truthy(index_list);
            // The listed slices are read as a dense array's.
            if (listed && (equals(axis, 0) || equals(axis, 1))) {
                accept_input(X, "NumpyApplyAlongAxis.transform", SparseInput::kRefused,
                             FrameInput::kRefused);
            }
        },
        [&]() -> py::object {
            if (!listed) {
                return X;  // nothing listed: the input itself
            }
            if (equals(axis, 0)) {
                return apply(X, self.attr("func1d"), axis, index_list, true);
            }
            if (equals(axis, 1)) {
                return apply(X, self.attr("func1d"), axis, index_list, false);
            }
            return X;
        });
}

constexpr const char *kClassDoc =
    "\n    Transformer that applies a function to 1-D slices along the given axis on a subset "
    "of rows or columns\n    ";

}  // namespace

void define_numpy_apply_along_axis(py::module_ &m) {
    define_step(m, "NumpyApplyAlongAxis", kClassDoc, "__init__", &init, &fit_nothing, &transform,
                &always_fitted, py::arg("func1d"), py::arg("axis") = py::none(),
                py::arg("index_list") = py::none());
}

}  // namespace kestro::exportable
