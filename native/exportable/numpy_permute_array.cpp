// NumpyPermuteArray: reorders the columns (axis 0) or rows (axis 1) of an
// array by quendry's numpy_permute_array; input column k lands at position
// permutation_indices[k].
#include "common/py/accepted_input.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

void init(const py::object &self, const py::object &permutation_indices, const py::object &axis) {
    self.attr("permutation_indices") =
        permutation_indices.is_none() ? py::list() : permutation_indices;
    self.attr("axis") = axis.is_none() ? py::int_(0) : axis;
}

// Y reshaped to (rows, product of the later dimensions); the product is
// computed rather than asked of numpy with -1, which it refuses for zero rows.
py::object as_two_dims(const py::object &Y) {
    py::tuple shape = py::tuple(Y.attr("shape"));
    py::object columns = py::int_(1);
    for (size_t i = 1; i < shape.size(); ++i) {
        columns = columns * shape[i];
    }
    return Y.attr("reshape")(shape[0], columns);
}

// A frame or a Series, which the step reads as an array whatever its
// permutation (its answer is reshaped as an array's), is refused here, under
// this step's name and before the trace; so is a sparse format that
// numpy_permute_array cannot index where it indexes X by a non-empty
// permutation along axis 0 (columns; None reads as 0) or 1 (rows).
void accept_permuted(const py::object &X, const py::object &permutation, const py::object &axis) {
    const bool indexed = !permutation.is_none() && truthy(permutation) &&
                         (axis.is_none() || compares(axis, py::int_(0), Py_EQ) ||
                          compares(axis, py::int_(1), Py_EQ));
    accept_input(X, "NumpyPermuteArray.transform",
                 indexed ? SparseInput::kHandedOnByColumn : SparseInput::kHandedOn,
                 FrameInput::kRefusedWithSeries);
}

py::object transform(const py::object &self, const py::object &X) {
    check_input(X, InputCheck::kTwoDims);
    const py::object permutation = self.attr("permutation_indices");
    const py::object axis = self.attr("axis");
    accept_permuted(X, permutation, axis);
    TraceForm form;
    form.blank_after_plain_end = true;
    StepTrace trace("NumpyPermuteArray", "transform", X, form);
    py::object Y = ns("numpy_permute_array")(X, permutation, axis);
    trace.end(X);  // this step's Ending line shows the input's dims
    Y = as_two_dims(Y);
    transform_return(self, X, Y);
    return Y;
}

constexpr const char *kClassDoc =
    "\n    Rearranges columns or rows of a numpy array based on a list of indices\n    ";
constexpr const char *kInitDoc =
    "\n        :param permutation_indices: list of indexes based on which columns will be "
    "rearranged\n        :param axis: 0 permute along columns, 1, permute along rows\n        ";

}  // namespace

void define_numpy_permute_array(py::module_ &m) {
    define_step(m, "NumpyPermuteArray", kClassDoc, Named("__init__").doc(kInitDoc), &init,
                &fit_nothing, &transform, &always_fitted,
                py::arg("permutation_indices") = py::none(), py::arg("axis") = py::none());
}

}  // namespace kestro::exportable
