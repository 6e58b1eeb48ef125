// NumpyReplaceUnknownValues: learns the values of each training column and
// writes a filling value into every later cell its column never showed
// (quendry's numpy_replace_values with the known lists, inverted).
#include "common/array/arrays.hpp"
#include "common/markers.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

void init(const py::object &self, const py::object &known_values_list,
          const py::object &filling_values, const py::object &missing_values_reference_list,
          const py::object &filling_values_list) {
    self.attr("missing_values_reference_list") =
        missing_values_reference_list.is_none() ? ns("global_missing_values_reference_list")
                                                : missing_values_reference_list;
    self.attr("known_values_list") = known_values_list.is_none() ? py::list() : known_values_list;
    self.attr("filling_values") = filling_values.is_none() ? ns("np").attr("nan") : filling_values;
    self.attr("filling_values_list") =
        filling_values_list.is_none() ? py::list() : filling_values_list;
}

// The step learns while its known list is an empty plain list.
bool learns(const py::object &known_values_list) {
    PyObject *known = known_values_list.ptr();
    return PyList_CheckExact(known) && PyList_GET_SIZE(known) == 0;
}

// The known values of one column: its distinct values as they appear in it
// (first occurrence first), without those that match a marker. Markers match
// as in replacement (common/markers.hpp): a null marker matches every null
// value, the others by hash and equality in their own type. With no markers,
// null values are left out.
py::list known_values_of(const py::object &column, const py::object &markers) {
    py::object pd = ns("pd");
    const py::object checknull = pd.attr("_libs").attr("missing").attr("checknull");
    py::list exclusion_nan;
    exclusion_nan.append(ns("np").attr("nan"));
    const MarkerList exclusion(truthy(markers) ? markers : py::object(exclusion_nan), checknull);
    py::list known;
    // pandas' unique reads only this machine's byte order.
    for (py::handle value : pd.attr("unique")(in_native_byte_order(column)).attr("tolist")()) {
        const bool excluded = exclusion.matches(value.ptr());
        if (!excluded) {
            known.append(value);
        }
    }
    return known;
}

py::object fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    if (!learns(self.attr("known_values_list"))) {
        return self;
    }
    accept_input(X, "NumpyReplaceUnknownValues.fit", SparseInput::kRefused, FrameInput::kRefused);
    // Learned into a list of the step's own, bound once complete: the list
    // the caller passed is never changed, and a failure leaves nothing half
    // learned.
    py::object markers = self.attr("missing_values_reference_list");
    py::list learned;
    if (compares(X.attr("ndim"), py::int_(1), Py_EQ)) {
        learned.append(known_values_of(X, markers));
    } else {
        const py::ssize_t n = sized_index(X.attr("shape")[py::int_(1)], PyExc_OverflowError);
        const py::object all = py::slice(py::none(), py::none(), py::none());
        for (py::ssize_t j = 0; j < n; ++j) {
            learned.append(known_values_of(X[py::make_tuple(all, py::int_(j))], markers));
        }
    }
    self.attr("known_values_list") = learned;
    return self;
}

py::object transform(const py::object &self, const py::object &X) {
    TraceForm form;
    form.blank_after_plain_end = true;
    return traced_transform(
        "NumpyReplaceUnknownValues", self, X, InputCheck::kTwoDims, form,
        [&] {
            accept_replaced(X, self.attr("known_values_list"),
                            "NumpyReplaceUnknownValues.transform");
        },
        [&]() -> py::object {
            return replace_values(X, self.attr("filling_values"), self.attr("known_values_list"),
                                  true);
        });
}

// Fitted once nothing is left to learn.
bool is_fitted(const py::object &self) { return !learns(self.attr("known_values_list")); }

constexpr const char *kClassDoc =
    "\n    Given a numpy array and a reference list of known values for each column,\n    "
    "replaces values that are not part of a reference list with a special value\n    "
    "(typically np.nan). This is typically used to remove labels for columns in a test "
    "dataset\n    that have not been seen in the corresponding columns of the training "
    "dataset.\n    ";
constexpr const char *kInitDoc =
    "\n\n        :param known_values_list: reference list of lists of known values for each "
    "column\n        :param filling_values: special value assigned to unknown values\n        ";

}  // namespace

void define_numpy_replace_unknown_values(py::module_ &m) {
    define_step(m, "NumpyReplaceUnknownValues", kClassDoc, Named("__init__").doc(kInitDoc), &init,
                &fit, &transform, &is_fitted, py::arg("known_values_list") = py::none(),
                py::arg("filling_values") = py::none(),
                py::arg("missing_values_reference_list") = py::none(),
                py::arg("filling_values_list") = py::none());
}

}  // namespace kestro::exportable
