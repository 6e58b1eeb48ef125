// DataUtils of varnel: the dtype-name lists and column-name helper shared
// with mirrow (native/common/data_utils), in-place cleaning of NaN and
// infinities, the numeric test of a two-dimensional array, and the leaf
// column descriptions.
//
// replace_nan_and_inf runs natively on writeable float32/float64 arrays of one
// or two dimensions (any strides, native byte order): one pass writes 0 over
// every NaN and infinity. Anything else, and every array while varnel's
// `_force_general_paths` is set, goes through numpy's isnan/isinf and masked
// assignment, so errors (object arrays, read-only arrays holding NaN) are
// numpy's own.
#include <pybind11/numpy.h>

#include <cmath>

#include "common/array/array_walk.hpp"
#include "common/array/arrays.hpp"
#include "common/array/dtype_helpers.hpp"
#include "common/data_utils.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

// --- replace_nan_and_inf ----------------------------------------------------

// Zeroes the NaN and infinite cells of a writeable float array in place.
template <typename T>
void zero_non_finite(const ArrayView &view) {
    for_each_cell<sizeof(T)>(view, [](const char *cell) {
        if (!std::isfinite(load_cell<T>(cell))) {
            const T zero = 0;
            // The array is writeable (checked by the caller); the walk only
            // hands out read pointers.
            std::memcpy(const_cast<char *>(cell), &zero, sizeof zero);
        }
        return true;
    });
}

// The native cleaning: true when it ran, false when it declines (and
// numpy's road runs).
bool try_replace_natively(const py::object &col) {
    if (general_paths_forced() || !may_read_buffer(col)) {
        return false;
    }
    py::array array = py::reinterpret_borrow<py::array>(col);
    const py::dtype dtype = array.dtype();
    const bool is_f8 = dtype.kind() == 'f' && dtype.itemsize() == 8;
    const bool is_f4 = dtype.kind() == 'f' && dtype.itemsize() == 4;
    if ((!is_f8 && !is_f4) || !has_native_byte_order(dtype) || !array.writeable() ||
        array.ndim() < 1 || array.ndim() > 2) {
        return false;
    }
    const ArrayView view(array);
    WithoutGilFrom released(view.size);
    if (is_f8) {
        zero_non_finite<double>(view);
    } else {
        zero_non_finite<float>(view);
    }
    return true;
}

// NaN, then infinities of either sign, become 0 in place; returns `col`.
py::object replace_nan_and_inf(const py::object &col) {
    accept_input(col, "DataUtils.replace_nan_and_inf", SparseInput::kRefused, FrameInput::kTaken);
    if (try_replace_natively(col)) {
        return col;
    }
    py::object np = ns("np");
    for (const char *test : {"isnan", "isinf"}) {
        if (truthy(np.attr(test)(col).attr("any")())) {
            col[np.attr(test)(col)] = py::int_(0);
        }
    }
    return col;
}

// --- all_feats_numeric -------------------------------------------------------

py::tuple all_rows_at(py::ssize_t j) {
    return py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j));
}

py::bool_ all_feats_numeric(const py::object &df) {
    accept_input(df, "DataUtils.all_feats_numeric", SparseInput::kReadByColumn, FrameInput::kTaken);
    const py::ssize_t n_cols = sized_index(df.attr("shape")[py::int_(1)], PyExc_OverflowError);
    for (py::ssize_t j = 0; j < n_cols; ++j) {
        bool numeric = false;
        try {
            py::object dtype =
                dtype_helpers::numpy_counterpart(df[all_rows_at(j)].attr("dtype"));
            numeric = contains(ns("DataUtils").attr("NumericDataTypes")(), dtype);
        } catch (py::error_already_set &error) {
            report_and_reraise(error, [&] { builtin("print")(py::str(df[all_rows_at(j)])); });
        }
        if (!numeric) {
            return py::bool_(false);
        }
    }
    return py::bool_(true);
}

// --- column descriptions -------------------------------------------------------

py::dict get_json_for_name(const py::object &name) {
    py::dict leaf;
    leaf["featureName"] = py::str(name);
    leaf[ns("JSON_TYPE_TOKEN")] = ns("JSON_TYPE_FEATURE_VALUE");
    return leaf;
}

py::list build_json_objects(const py::object &names, const py::object &name_to_json_map) {
    py::list described;
    py::object data_utils = ns("DataUtils");
    for (py::handle name : names) {
        py::object leaf = data_utils.attr("get_json_for_name")(name);
        described.append(name_to_json_map.attr("get")(name, leaf));
    }
    return described;
}

}  // namespace

void define_data_utils(py::module_ &m) {
    ClassBuilder data_utils(m, "DataUtils");
    data_utils::add_dtype_lists(data_utils, kThisModule);
    data_utils.staticmethod("replace_nan_and_inf", &replace_nan_and_inf, py::arg("col"))
        .staticmethod("all_feats_numeric", &all_feats_numeric, py::arg("df"));
    data_utils::add_unique_column_name(data_utils, kThisModule);
    data_utils.staticmethod("get_json_for_name", &get_json_for_name, py::arg("name"))
        .staticmethod("build_json_objects", &build_json_objects, py::arg("names"),
                      py::arg("name_to_json_map"))
        .create(py::tuple());
}

}  // namespace kestro::varnel
