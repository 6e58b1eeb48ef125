// Module kestro_libs.utils.mirrow: DataUtils, the static helpers for dtype
// names and column housekeeping shared across the engine.
#include <pybind11/pybind11.h>

#include "common/array/dtype_helpers.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/module.hpp"
#include "common/py/pyclass.hpp"
#include "common/data_utils.hpp"

namespace py = pybind11;

namespace kestro::mirrow {
namespace {
namespace dh = kestro::dtype_helpers;

// NaN and both infinities become 0; a Series without them comes back as is.
py::object replace_nan_and_inf(py::object col) {
    accept_input(col, "DataUtils.replace_nan_and_inf", SparseInput::kRefused, FrameInput::kTaken);
    py::object np = ns("np");
    py::object inf = np.attr("inf");
    py::object minus_inf = checked(PyNumber_Negative(inf.ptr()));
    const bool has_nan = truthy(np.attr("isnan")(col).attr("any")());
    if (!has_nan && !truthy(np.attr("isinf")(col).attr("any")())) {
        return col;
    }
    if (has_nan) {
        col = col.attr("replace")(np.attr("nan"), 0);
    }
    col = col.attr("replace")(inf, 0);
    return col.attr("replace")(minus_inf, 0);
}

// True when every column's dtype equals one of the numeric dtype names;
// pandas' nullable and Arrow numbers count as their numpy counterparts.
py::bool_ all_feats_numeric(const py::object &df) {
    // A frame's columns are read by label; anything else has none.
    accept_input(df, "DataUtils.all_feats_numeric", SparseInput::kRefused, FrameInput::kTaken);
    py::object columns = df.attr("columns");
    for (py::handle label : columns) {
        bool numeric = false;
        try {
            py::object dtype = dh::numpy_counterpart(df[label].attr("dtype"));
            py::list names = ns("DataUtils").attr("NumericDataTypes")();
            numeric = contains(names, dtype);
        } catch (py::error_already_set &error) {
            report_and_reraise(error, [&] {
                py::object print = builtin("print");
                print(py::str(columns));
                print(py::str(df[label]));
            });
        }
        if (!numeric) {
            return py::bool_(false);
        }
    }
    return py::bool_(true);
}

}  // namespace
}  // namespace kestro::mirrow

KESTRO_MODULE(mirrow, m) {
    using namespace kestro;
    check_module_identity(m);
    const char *self_module = kThisModule;
    m.attr("np") = py::module_::import("numpy");
    m.attr("random") = py::module_::import("random");
    ClassBuilder data_utils(m, "DataUtils");
    data_utils::add_dtype_lists(data_utils, self_module);
    data_utils.staticmethod("replace_nan_and_inf", &mirrow::replace_nan_and_inf, py::arg("col"))
        .staticmethod("all_feats_numeric", &mirrow::all_feats_numeric, py::arg("df"));
    data_utils::add_unique_column_name(data_utils, self_module);
    data_utils.create(py::tuple());
}
