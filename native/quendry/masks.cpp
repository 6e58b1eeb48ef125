// Flattening a column, matching its cells against marker lists, and
// replacing the matched cells.
#include "quendry/masks.hpp"

#include "common/array/array_walk.hpp"
#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/native_identity.hpp"
#include "common/py/pyclass.hpp"
#include "common/text/text_compare.hpp"
#include "quendry/quendry.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kestro::quendry {

// --- shared pieces ---------------------------------------------------------------

py::list first_rows(py::ssize_t count) {
    py::list rows;
    for (py::ssize_t i = 0; i < count; ++i) {
        rows.append(i);
    }
    return rows;
}

py::object checknull() {
    return ns("pd").attr("_libs").attr("missing").attr("checknull");
}

namespace {

bool is_ndarray(const py::handle &value) { return py::isinstance<py::array>(value); }

// Dtypes whose cells compare exactly as the Python objects astype(object)
// makes of them.
bool converts_to_plain_objects(char kind) {
    return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c' ||
           kind == 'U' || kind == 'S';
}

// The mask of a one-dimensional object array, computed natively.
py::array object_mask(const ObjectColumnView &objects, const MarkerList &markers, bool nulls,
                      bool values) {
    py::array_t<bool> mask({objects.size});
    match_object_cells(objects.data, objects.size, objects.stride, markers, nulls, values,
                       checknull(), general_paths_forced(), mask.mutable_data());
    return mask;
}

// The cells of `flat`, which as_flat_objects made a one-dimensional object
// array.
ObjectColumnView flat_cells(const py::object &flat) {
    const auto cells = object_column(flat);
    if (!cells) {
        throw py::type_error("the column did not flatten to a one-dimensional array of objects");
    }
    return *cells;
}

// `array` as a one-dimensional object array holding the objects numpy hands
// a Python function for each cell (what np.vectorize passes), or None when
// `nulls_too` and the null test of those objects would differ from pandas'
// null test of the array (datetimes turn into numbers or dates there).
py::object as_flat_objects(const py::array &array, bool nulls_too) {
    const char kind = array.dtype().kind();
    if (nulls_too && kind != 'O' && !converts_to_plain_objects(kind)) {
        return py::none();
    }
    py::object flat = array.ndim() == 1 ? py::object(array) : array.attr("ravel")();
    return kind == 'O' ? flat : flat.attr("astype")("O");
}

py::array reshaped(const py::array &mask, const py::array &like) {
    if (like.ndim() == 1) {
        return mask;
    }
    return py::array::ensure(mask.attr("reshape")(like.attr("shape")));
}

// --- the functions -------------------------------------------------------------------

py::object numpy_remove_second_dim(const py::object &X) {
    // A sparse array of one column becomes its one-dimensional form; a
    // sparse matrix has two dimensions only, and a lil array no
    // one-dimensional form: their cells are read as a dense array's.
    accept_input(X, "numpy_remove_second_dim", SparseInput::kHandedOn, FrameInput::kTaken);
    if (is_scipy_sparse(X) && (!is_sparse_array(X) || equals_text(X.attr("format"), "lil"))) {
        raise_dense_array_expected("numpy_remove_second_dim");
    }
    if (clamped_index(X.attr("ndim")) > 1 &&
        clamped_index(py::tuple(X.attr("shape"))[1]) == 1) {
        return X.attr("reshape")(-1);
    }
    return X;
}

py::object numpy_flatten_column(const py::object &X, const py::object &remove_second_dim) {
    reject_unreadable_frame(X, "numpy_flatten_column");
    // The rows of a scipy sparse matrix are sparse matrices, never flattened:
    // X comes back as it is, in every format, the answer for an array of
    // several columns (or of one dimension). One column would keep its second
    // dimension, so it is refused.
    accept_input(X, "numpy_flatten_column", SparseInput::kHandedOn, FrameInput::kTaken);
    if (is_scipy_sparse(X)) {
        if (clamped_index(X.attr("ndim")) == 2 && clamped_index(py::tuple(X.attr("shape"))[1]) == 1) {
            raise_dense_array_expected("numpy_flatten_column");
        }
        return X;
    }
    py::object first = X[py::int_(0)];
    py::object np = ns("np");
    if (!py::isinstance(first, np.attr("ndarray")) ||
        py::tuple(first.attr("shape")).size() == 0 ||
        clamped_index(py::tuple(first.attr("shape"))[0]) != 1) {
        return X;
    }
    py::object flat;
    if (is_ndarray(X)) {
        // Joining the rows of an array along its first axis and raveling is
        // a C-order flat copy: the step's own array, an ndarray also for an
        // np.memmap (whose flatten keeps the class).
        flat = without_memmap_class(X.attr("flatten")());
    } else {
        flat = np.attr("concatenate")(X).attr("ravel")();
    }
    if (truthy(remove_second_dim)) {
        flat = ns("numpy_remove_second_dim")(flat);
    }
    return flat;
}

py::object indicator_mask(const py::object &reference_set, const py::object &l) {
    if (!reference_set.is_none() && !PySet_CheckExact(reference_set.ptr())) {
        throw py::type_error(std::string("type of argument \"reference_set\" must be set; got ") +
                             Py_TYPE(reference_set.ptr())->tp_name + " instead");
    }
    accept_input(l, "indicator_mask", SparseInput::kRefused, FrameInput::kTaken);
    py::object np = ns("np");
    py::array array = py::array::ensure(np.attr("asanyarray")(l));
    if (!array) {
        throw py::error_already_set();
    }
    if (array.size() == 0) {
        return np.attr("zeros")(array.attr("shape"), "bool");
    }
    if (reference_set.is_none()) {
        // `value in None`: the interpreter's own error.
        py::object first = array.attr("ravel")()[py::int_(0)];
        PySequence_Contains(reference_set.ptr(), first.ptr());
        throw py::error_already_set();
    }
    const py::object flat = as_flat_objects(array, false);
    const ObjectColumnView objects = flat_cells(flat);
    const py::ssize_t n = objects.size;
    py::array_t<bool> mask({n});
    bool *out = mask.mutable_data();
    const MarkerList markers(reference_set, checknull());
    if (markers.has_null()) {
        // A null member of the set matches by identity or equality only.
        for (py::ssize_t i = 0; i < n; ++i) {
            const py::object cell = objects.hold(i);
            out[i] = checked_status(PySet_Contains(reference_set.ptr(), cell.ptr())) == 1;
        }
    } else {
        match_object_cells(objects.data, n, objects.stride, markers, false, true, checknull(),
                           general_paths_forced(), out);
    }
    return reshaped(mask, array);
}

}  // namespace

void reject_unreadable_frame(const py::object &X, const char *who) {
    if (is_pandas_instance(X, "DataFrame") && !contains(X.attr("columns"), py::int_(0))) {
        raise_numpy_array_expected(who, "DataFrame");
    }
}

py::array match_markers(const py::object &column, const MarkerList &markers, bool nulls,
                        bool values) {
    if (is_ndarray(column)) {
        py::array array = py::reinterpret_borrow<py::array>(column);
        const py::object flat = as_flat_objects(array, true);
        if (!flat.is_none()) {
            return reshaped(object_mask(flat_cells(flat), markers, nulls, values), array);
        }
    }
    // Other dtypes and sequences: pandas' null test and the set membership
    // of indicator_mask.
    py::object mask;
    if (nulls && markers.has_null()) {
        mask = ns("pd").attr("isnull")(column);
    }
    if (values && !markers.value_list().empty()) {
        py::object matched = indicator_mask(markers.values(), column);
        // The operator, not a call of __or__: pd.isnull of a scalar is a
        // bool, whose own __or__ answers NotImplemented for an array.
        mask = mask ? mask | matched : matched;
    }
    if (!mask) {
        mask = ns("np").attr("zeros")(py::len(column), "bool");
    }
    return py::array::ensure(mask);
}

namespace {

// The mask of numpy_isin in one pass over the cells of an array whose buffer
// may be read (may_read_buffer: a masked array or a matrix holds its cells in
// its own way), null and equal cells alike, while indicator_mask (which
// numpy_isin calls by name for the equal cells) is this module's own;
// declines otherwise, and
// when the pass fails (an unhashable cell, a failing __eq__): the general
// path, which tests the null cells first, then the equal ones, meets it in
// its own order.
std::optional<py::object> try_isin_in_one_pass(const py::object &l_X, const MarkerList &markers) {
    if (general_paths_forced() || !may_read_buffer(l_X) ||
        !is_own_function(ns("indicator_mask"), "indicator_mask")) {
        return std::nullopt;
    }
    return or_decline([&]() -> std::optional<py::object> {
        return match_markers(l_X, markers, true, true);
    });
}

py::object numpy_isin(const py::object &X, const py::object &values_reference_list,
                      const py::object &debug) {
    reject_unreadable_frame(X, "numpy_isin");
    accept_input(X, "numpy_isin", SparseInput::kRefused, FrameInput::kTaken);
    const bool debugging = truthy(debug);
    py::object print = builtin("print");
    py::object time = ns("time");
    py::object start_time;
    py::ssize_t limit = 0;
    if (debugging) {
        limit = std::min<py::ssize_t>(clamped_index(py::tuple(X.attr("shape"))[0]), 50);
        print(py::str("Starting numpy_isin(): Starting\n X column: ") +
              py::str(X[first_rows(limit)]) + py::str("\n"));
        start_time = time.attr("time")();
    }
    py::object l_X = ns("numpy_flatten_column")(X);
    const MarkerList markers(values_reference_list, checknull());
    py::object result;
    if (markers.has_null() && markers.value_list().empty()) {
        result = match_markers(l_X, markers, true, false);
    } else {
        if (markers.has_null() && debugging) {
            print(l_X[py::slice(0, limit, 1)]);
            print(markers.values());
        }
        if (auto one_pass = try_isin_in_one_pass(l_X, markers)) {
            result = std::move(*one_pass);
        } else {
            py::object matched = ns("indicator_mask")(markers.values(), l_X);
            result = markers.has_null() ? match_markers(l_X, markers, true, false) | matched : matched;
        }
    }
    if (debugging) {
        py::object elapsed = time.attr("time")() - start_time;
        print(py::str("Ending numpy_isin(): Ending, elapsed time (s)") + py::str(elapsed));
    }
    return result;
}

py::object numpy_putmask(const py::object &X, const py::object &replace_values_mask,
                         const py::object &filling_value) {
    accept_input(X, "numpy_putmask", SparseInput::kRefused, FrameInput::kRefusedWithSeries);
    py::object Y = without_memmap_class(X.attr("astype")("O"));
    ns("np").attr("putmask")(Y, replace_values_mask, filling_value);
    return Y;
}

// --- the native replacement pass -----------------------------------------------------
//
// numpy_replace_values' result for a plain object matrix, worked out in one
// native pass instead of a numpy_isin and a numpy_putmask per column, while
// the functions that numpy_replace_values calls by name as it runs are this
// module's own.
//
// Contract of the pass:
//   - X is a two-dimensional numpy array of dtype object with rows, any
//     strides, and no array in its first row (an array there makes the
//     column flattening take another road); it is only read. The result is
//     a new C-ordered object array of the same shape.
//   - The marker list of column j is reference_values_list[j] when the list's
//     first item is a list, else reference_values_list itself. A cell
//     matches as numpy_isin matches it (common/markers.hpp: a null marker
//     matches every null cell by pandas' scalar null test, every other marker
//     the cells equal to it under the interpreter's hash and equality, each
//     in its own type).
//   - Cell (i, j) of the result is the filling value when cell (i, j) of X
//     matches (inverted: matches none), else the very object X holds.
//   - The marker lists are all read, in column order, before the cells; the
//     cells are read in one pass in row order, so that a row-major X is read
//     once from memory whatever its column count. The GIL is held
//     throughout: the cells are Python objects and the null test may call
//     into pandas.
//   - An error (a missing marker list, an unhashable marker or cell, a
//     failing __eq__ or null test) makes the pass decline, its partial result
//     dropped: the general path then runs from the start and raises what it
//     meets first in its own order (column by column, each column's marker
//     list read when its turn comes), so the caller gets its exception.

// numpy_isin, numpy_putmask and the functions numpy_isin looks up as it runs
// are all this module's own.
bool replacement_is_ours() {
    for (const char *name :
         {"numpy_isin", "numpy_putmask", "numpy_flatten_column", "indicator_mask"}) {
        if (!is_own_function(ns(name), name)) {
            return false;
        }
    }
    return true;
}

// The cells of X when it is a plain two-dimensional object ndarray with rows
// whose first row holds no array.
std::optional<ObjectMatrixView> plain_object_matrix(const py::object &X) {
    if (!may_read_buffer(X)) {
        return std::nullopt;
    }
    const auto matrix = object_matrix(X);
    if (!matrix || matrix->rows == 0) {
        return std::nullopt;
    }
    for (py::ssize_t j = 0; j < matrix->columns; ++j) {
        PyObject *cell = matrix->peek(0, j);
        if (cell && py::isinstance<py::array>(cell)) {
            return std::nullopt;
        }
    }
    return matrix;
}

py::object item(const py::object &sequence, py::ssize_t index) {
    return checked(PyObject_GetItem(sequence.ptr(), py::int_(index).ptr()));
}

// Writes into the C-ordered object array Y, for every cell of X, the filling
// value when the cell matches its column's markers (inverted: matches
// none), else the cell's own object. X is taken by value: a local view the
// calls in the loop cannot change is kept in registers.
void replace_matching_cells(const ObjectMatrixView X, py::array &Y,
                            const std::vector<const MarkerList *> &column_markers, bool invert,
                            const py::handle &filling) {
    auto *target = static_cast<PyObject **>(Y.mutable_data());
    for (py::ssize_t i = 0; i < X.rows; ++i) {
        for (py::ssize_t j = 0; j < X.columns; ++j, ++target) {
            // Held through the test: a marker lookup or the null test may
            // run the cell's own Python code, which may rewrite X. The
            // reference is the one Y keeps when the cell stays.
            py::object cell = X.hold(i, j);
            const bool replaced =
                column_markers[static_cast<std::size_t>(j)]->matches(cell.ptr()) != invert;
            PyObject *value = replaced ? filling.ptr() : cell.release().ptr();
            if (replaced) {
                Py_INCREF(value);
            }
            PyObject *old = *target;
            *target = value;
            Py_XDECREF(old);
        }
    }
}

py::object replace_natively(const ObjectMatrixView &X, const py::object &filling,
                            const py::object &references, bool invert) {
    const py::object isnull = checknull();
    const bool per_column = PyList_Check(item(references, 0).ptr());
    const py::ssize_t columns = X.columns;
    std::vector<MarkerList> lists;
    lists.reserve(per_column ? static_cast<std::size_t>(columns) : 1);
    if (per_column) {
        for (py::ssize_t j = 0; j < columns; ++j) {
            lists.emplace_back(item(references, j), isnull);
        }
    } else {
        lists.emplace_back(references, isnull);
    }
    std::vector<const MarkerList *> column_markers;
    for (py::ssize_t j = 0; j < columns; ++j) {
        column_markers.push_back(&lists[per_column ? static_cast<std::size_t>(j) : 0]);
    }
    py::object made = ns("np").attr("empty")(py::make_tuple(X.rows, columns), "O");
    py::array Y = py::reinterpret_borrow<py::array>(made);
    replace_matching_cells(X, Y, column_markers, invert, filling);
    return Y;
}

// The result of the native pass, when the functions numpy_replace_values
// calls by name are this module's own and X a plain object matrix; declines
// otherwise, and when the pass fails.
std::optional<py::object> try_replace_natively(const py::object &X, const py::object &filling,
                                               const py::object &references, bool invert) {
    if (general_paths_forced() || !replacement_is_ours()) {
        return std::nullopt;
    }
    const auto cells = plain_object_matrix(X);
    if (!cells) {
        return std::nullopt;
    }
    return or_decline([&]() -> std::optional<py::object> {
        return replace_natively(*cells, filling, references, invert);
    });
}

py::object numpy_replace_values(const py::object &X, const py::object &filling_value,
                                const py::object &reference_values_list,
                                const py::object &invert_flag) {
    if (reference_values_list.is_none() || !truthy(reference_values_list)) {
        return X;
    }
    if (auto replaced = try_replace_natively(X, filling_value, reference_values_list, truthy(invert_flag))) {
        return *replaced;
    }
    py::object np = ns("np");
    const bool per_column =
        py::isinstance<py::list>(reference_values_list[py::int_(0)]);
    py::tuple shape(X.attr("shape"));
    const bool one_dim = clamped_index(X.attr("ndim")) == 1;
    const py::ssize_t num_rows = sized_index(shape[0], PyExc_OverflowError);
    const py::ssize_t num_columns = one_dim ? 1 : sized_index(shape[1], PyExc_OverflowError);
    py::object Y = np.attr("empty")(py::make_tuple(num_rows, num_columns), "O");
    const bool invert = truthy(invert_flag);
    if (!one_dim && num_columns > 0) {
        accept_input(X, "numpy_replace_values", SparseInput::kRefused, FrameInput::kRefused);
    }
    for (py::ssize_t j = 0; j < num_columns; ++j) {
        py::object column =
            one_dim ? X : X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        py::object references =
            per_column ? py::object(reference_values_list[py::int_(j)]) : reference_values_list;
        py::object mask = ns("numpy_isin")(column, references);
        if (invert) {
            mask = np.attr("logical_not")(mask);
        }
        py::object replaced =
            truthy(np.attr("any")(mask)) ? ns("numpy_putmask")(column, mask, filling_value)
                                         : column;
        if (one_dim) {
            Y = replaced;
        } else {
            Y[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)] = replaced;
        }
    }
    return Y;
}

}  // namespace

void define_numpy_flatten_column(py::module_ &m) {
    def_function(m, "numpy_flatten_column", &numpy_flatten_column, py::arg("X"),
                 py::arg("remove_second_dim") = true);
}
void define_numpy_replace_values(py::module_ &m) {
    def_function(m, "numpy_replace_values", &numpy_replace_values, py::arg("X"),
                 py::arg("filling_value"), py::arg("reference_values_list"),
                 py::arg("invert_flag") = false);
}
void define_numpy_remove_second_dim(py::module_ &m) {
    def_function(m, "numpy_remove_second_dim", &numpy_remove_second_dim, py::arg("X"));
}
void define_numpy_isin(py::module_ &m) {
    def_function(m, "numpy_isin", &numpy_isin, py::arg("X"), py::arg("values_reference_list"),
                 py::arg("debug") = false);
}
void define_indicator_mask(py::module_ &m) {
    // The one annotation of the module that is also checked (above).
    def_function(m, Named("indicator_mask").annotate("reference_set", py::str("set")),
                 &indicator_mask, py::arg("reference_set"), py::arg("l"));
}
void define_numpy_putmask(py::module_ &m) {
    def_function(m, "numpy_putmask", &numpy_putmask, py::arg("X"),
                 py::arg("replace_values_mask"), py::arg("filling_value"));
}

}  // namespace kestro::quendry
