// numpy_select_columns and numpy_permute_array: column selection with its
// warnings on the module logger, and permutation of columns or rows by the
// ranking of a list of indices. A scipy sparse matrix is indexed through
// select_positions, which hands a slow format's selection to a compressed copy.
#include "quendry/column_support.hpp"

#include "common/array/arrays.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/pyclass.hpp"
#include "common/py/sparse_selection.hpp"

namespace kestro::quendry {
namespace {

void warn(const py::object &message) { ns("logger").attr("warning")(message); }

// Returns the result with whether a selection took place; it is (X, False) when the indices are
// not a non-empty list, when X has one dimension (or is a list of one item), or when any index is
// out of range.
py::tuple numpy_select_columns(const py::object &X, const py::object &columns_indices_list) {
    const auto unchanged = [&] { return py::make_tuple(X, false); };
    if (!PyList_Check(columns_indices_list.ptr()) || PyList_GET_SIZE(columns_indices_list.ptr()) == 0) {
        return unchanged();
    }
    const bool is_list = PyList_Check(X.ptr());
    // For a plain list, its length serves both as the dimension count tested here and as the
    // column count, so a list of one item is refused as a single column.
    py::object dimensions = is_list ? py::int_(PyList_GET_SIZE(X.ptr())) : X.attr("ndim");
    if (compares(dimensions, py::int_(1), Py_EQ)) {
        warn(py::str("numpy_select_columns(): Input array has only one column. No column "
                     "selection will occur."));
        return unchanged();
    }
    py::object columns = is_list ? dimensions : py::object(X.attr("shape")[py::int_(1)]);
    const py::list indices = py::reinterpret_borrow<py::list>(columns_indices_list);
    const py::int_ zero(0);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(indices.ptr()); ++i) {
        py::object index = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(indices.ptr(), i));
        // Each index must satisfy 0 <= index < columns under Python comparison; with 5 columns, -1
        // and 5 both fail, and the first failure ends the call after two warnings.
        if (compares(index, zero, Py_LT) || !compares(index, columns, Py_LT)) {
            warn(py::str("numpy_select_columns(): train_sample_columns_index_list {}th index is {}: "
                         "this is out of dataset column range [0,{}-1]")
                     .format(py::int_(i), py::str(index), columns));
            warn(py::str("No column selection will occur."));
            return unchanged();
        }
    }
    const py::slice all{py::none(), py::none(), py::none()};
    if (is_list) {
        // A list is made a numpy array, indexed on its first axis, then turned back into a list of
        // that array's items.
        py::object selected = numpy().attr("array")(X)[indices];
        return py::make_tuple(builtin("list")(selected), true);
    }
    accept_input(X, "numpy_select_columns", SparseInput::kHandedOnByColumn, FrameInput::kRefused);
    // Keeps every row and takes the listed column positions.
    return py::make_tuple(select_positions(X, py::make_tuple(all, indices)), true);
}

py::object numpy_permute_array(const py::object &X, py::object permutation_indices, py::object axis) {
    if (permutation_indices.is_none()) {
        permutation_indices = py::list();
    }
    if (axis.is_none()) {
        axis = py::int_(0);
    }
    if (!truthy(permutation_indices)) {
        return without_memmap_class(X.attr("copy")());
    }
    // argsort turns target ranks into a take order: [2, 0, 1] gives [1, 2, 0], so old position 1
    // comes first and old position 0 moves to position 2.
    py::object order = numpy().attr("argsort")(permutation_indices);
    const py::slice all{py::none(), py::none(), py::none()};
    // Axis 0 reorders the second index position and axis 1 the first; any other axis gives an
    // unchanged copy.
    if (compares(axis, py::int_(0), Py_EQ)) {
        accept_input(X, "numpy_permute_array", SparseInput::kHandedOnByColumn,
                     FrameInput::kRefusedWithSeries);
        return without_memmap_class(select_positions(X, py::make_tuple(all, order)).attr("copy")());
    }
    if (compares(axis, py::int_(1), Py_EQ)) {
        accept_input(X, "numpy_permute_array", SparseInput::kHandedOnByColumn,
                     FrameInput::kRefusedWithSeries);
        return without_memmap_class(select_positions(X, py::make_tuple(order, all)).attr("copy")());
    }
    return without_memmap_class(X.attr("copy")());
}

}  // namespace

void define_numpy_select_columns(py::module_ &m) {
    def_function(m, "numpy_select_columns", &numpy_select_columns, py::arg("X"),
                 py::arg("columns_indices_list"));
}

// Both optional arguments default to None, which the function reads as an empty list (a plain
// copy) and axis 0.
void define_numpy_permute_array(py::module_ &m) {
    def_function(m, "numpy_permute_array", &numpy_permute_array, py::arg("X"),
                 py::arg("permutation_indices") = py::none(), py::arg("axis") = py::none());
}

}  // namespace kestro::quendry
