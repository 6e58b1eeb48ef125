// The replacement both replace steps hand their cells to: the module's
// numpy_replace_values (quendry's), or, while that name and the functions it
// relies on are quendry's own, the same work done here in one native pass
// per column over an object matrix.
#include "common/array_walk.hpp"
#include "common/markers.hpp"
#include "common/native_identity.hpp"
#include "common/replace_cells.hpp"
#include "exportable/exportable.hpp"
#include "module_paths.hpp"

#include <vector>

namespace kestro::exportable {
namespace {

constexpr const char *kQuendry = module_path::quendry;

// numpy_replace_values bound here and the functions it looks up in quendry's
// namespace as it runs are all quendry's own.
bool quendry_replacement(const py::object &function) {
    if (!is_native_function_of(function, kQuendry, "numpy_replace_values")) {
        return false;
    }
    for (const char *name : {"numpy_isin", "numpy_putmask", "numpy_flatten_column",
                             "indicator_mask"}) {
        if (!is_native_function_of(module_attr(kQuendry, name), kQuendry, name)) {
            return false;
        }
    }
    return true;
}

// A plain two-dimensional object ndarray with rows, whose first row holds no
// array (an array there makes the column flattening take another road).
bool plain_object_matrix(const py::object &X) {
    if (!py::type::of(X).is(ns("np").attr("ndarray"))) {
        return false;
    }
    py::array array = py::reinterpret_borrow<py::array>(X);
    if (array.ndim() != 2 || array.dtype().kind() != 'O' || array.shape(0) == 0) {
        return false;
    }
    const auto *row = static_cast<const char *>(array.data());
    for (py::ssize_t j = 0; j < array.shape(1); ++j) {
        PyObject *cell = peek_object_cell(row + j * array.strides(1));
        if (cell && py::isinstance<py::array>(cell)) {
            return false;
        }
    }
    return true;
}

py::object item(const py::object &sequence, py::ssize_t index) {
    PyObject *result = PyObject_GetItem(sequence.ptr(), py::int_(index).ptr());
    if (!result) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

// numpy_replace_values' result for a plain object matrix and a non-empty
// reference list. The marker lists are all read, in column order, before the
// cells, in one pass in row order.
py::object replace_natively(const py::array &X, const py::object &filling,
                            const py::object &references, bool invert) {
    const py::object checknull =
        module_attr(kQuendry, "pd").attr("_libs").attr("missing").attr("checknull");
    const bool per_column = PyList_Check(item(references, 0).ptr());
    const py::ssize_t columns = X.shape(1);
    std::vector<MarkerList> lists;
    lists.reserve(per_column ? static_cast<std::size_t>(columns) : 1);
    if (per_column) {
        for (py::ssize_t j = 0; j < columns; ++j) {
            lists.emplace_back(item(references, j), checknull);
        }
    } else {
        lists.emplace_back(references, checknull);
    }
    std::vector<const MarkerList *> column_markers;
    for (py::ssize_t j = 0; j < columns; ++j) {
        column_markers.push_back(&lists[per_column ? static_cast<std::size_t>(j) : 0]);
    }
    py::object made = ns("np").attr("empty")(py::make_tuple(X.shape(0), columns), "O");
    py::array Y = py::reinterpret_borrow<py::array>(made);
    replace_matching_cells(X, Y, column_markers, invert, filling);
    return Y;
}

}  // namespace

py::object replace_values(const py::object &X, const py::object &filling,
                          const py::object &references, bool invert) {
    py::object function = ns("numpy_replace_values");
    if (truthy(references) && quendry_replacement(function) && plain_object_matrix(X)) {
        return replace_natively(py::reinterpret_borrow<py::array>(X), filling, references, invert);
    }
    return function(X, py::arg("filling_value") = filling,
                    py::arg("reference_values_list") = references,
                    py::arg("invert_flag") = invert);
}

}  // namespace kestro::exportable
