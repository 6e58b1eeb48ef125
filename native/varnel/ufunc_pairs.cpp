#include "varnel/ufunc_pairs.hpp"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/native_identity.hpp"
#include "module_paths.hpp"
#include "varnel/readonly_columns.hpp"

namespace kestro::varnel::support {

namespace {

// Column pairs (first argument, second argument) as positions in X.
using ColumnPairs = std::vector<std::pair<py::ssize_t, py::ssize_t>>;

py::module_ numpy_module() { return module_object("numpy"); }

bool is_text(const py::handle &value, const char *text) {
    return PyUnicode_Check(value.ptr()) && py::str(value).equal(py::str(text));
}

bool is_float64(const CellType &type) { return type.is(CellFamily::Float, 8) && !type.swapped; }

// --- the gate's conditions ----------------------------------------------------------------

// Whether `fun` is a numpy ufunc of two inputs and one output, without core
// dimensions, whose loop for two float64 inputs gives float64.
bool is_float64_binary_ufunc(const py::object &fun) {
    py::module_ np = numpy_module();
    if (!py::type::of(fun).is(np.attr("ufunc"))) {
        return false;
    }
    if (!py::object(fun.attr("nin")).equal(py::int_(2)) ||
        !py::object(fun.attr("nout")).equal(py::int_(1)) || !fun.attr("signature").is_none()) {
        return false;
    }
    py::object f8 = np.attr("dtype")("float64");
    py::object resolved;
    try {
        resolved = fun.attr("resolve_dtypes")(py::make_tuple(f8, f8, py::none()));
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return false;  // no float64 loop: the general path meets numpy's error
    }
    if (!PyTuple_Check(resolved.ptr()) || py::len(resolved) != 3) {
        return false;
    }
    for (py::handle dtype : resolved) {
        if (!dtype.equal(f8)) {
            return false;
        }
    }
    return true;
}

// The view of X when it is an array whose buffer may be read
// (may_read_buffer) of two dimensions, at least one row, float64 in native
// byte order.
std::optional<TypedMatrixView> plain_float64_matrix(const py::object &X) {
    if (!may_read_buffer(X)) {
        return std::nullopt;
    }
    const auto view = typed_matrix(X);
    if (!view || view->rows == 0 || !is_float64(view->type) || view->data == nullptr) {
        return std::nullopt;
    }
    return view;
}

// Whether varnel's namespace still has its own DataUtils.replace_nan_and_inf,
// whose cleaning the fast path does natively.
bool native_cleaner_in_force() {
    py::object data_utils = ns("DataUtils");
    py::object cleaner = py::getattr(data_utils, "replace_nan_and_inf", py::none());
    return is_own_function(cleaner, "DataUtils.replace_nan_and_inf");
}

// Whether the general path's join is the one the gate lays out.
bool join_in_force(const py::object &self, Join join) {
    switch (join) {
        case Join::base_class:
            return ossery_join_in_force(self);
        case Join::concatenate:
            return ns("np").is(numpy_module());
        default:
            return false;
    }
}

// The position `value` as a column of X: a plain index in [0, columns), or -1.
py::ssize_t column_position(const py::handle &value, py::ssize_t columns) {
    if (!PyLong_CheckExact(value.ptr()) &&
        !py::isinstance(value, numpy_module().attr("integer"))) {
        return -1;
    }
    const py::ssize_t j = PyNumber_AsSsize_t(value.ptr(), nullptr);
    if (j == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return -1;
    }
    return j >= 0 && j < columns ? j : -1;
}

// The column positions of each candidate of `pairs`, or nothing when one is
// not a tuple as `items` asks or holds other than plain positions inside X.
std::optional<ColumnPairs> pair_positions(const py::list &pairs, py::ssize_t columns,
                                          PairItems items) {
    ColumnPairs positions;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const py::object pair = pairs[i];  // held: `pairs` may be the estimator's own list
        if (!PyTuple_CheckExact(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) < 2 ||
            (items == PairItems::exactly_two && PyTuple_GET_SIZE(pair.ptr()) != 2)) {
            return std::nullopt;
        }
        const py::ssize_t a = column_position(PyTuple_GET_ITEM(pair.ptr(), 0), columns);
        const py::ssize_t b = column_position(PyTuple_GET_ITEM(pair.ptr(), 1), columns);
        if (a < 0 || b < 0) {
            return std::nullopt;
        }
        positions.emplace_back(a, b);
    }
    return positions;
}

// --- the output's layout ---------------------------------------------------------------

// Whether a matrix keeps its rows closer together than its columns, counted
// only when it has more than one row and more than one column (numpy lets no
// other input decide a concatenation's layout).
bool laid_out_by_columns(const MatrixCells &x) {
    return x.rows > 1 && x.columns > 1 && std::llabs(x.column_stride) > std::llabs(x.row_stride);
}

// Whether the general path's result is in Fortran order. numpy's concatenate
// lays its output out as its inputs are: in Fortran order when every input
// with more than one row and column keeps its rows closer together than its
// columns (and one input does), in C order otherwise, ties and conflicts
// included. The new columns come as one-column blocks, which have no say:
// - one concatenation of X and the blocks (Join::concatenate): X decides;
// - ossery's join (Join::base_class) first joins the blocks into a matrix in
//   C order, which has its say once it has two columns (and X has two rows).
bool joined_in_fortran_order(const MatrixCells &x, py::ssize_t added, bool with_x, Join join) {
    if (!with_x || !laid_out_by_columns(x)) {
        return false;
    }
    return join == Join::concatenate || added == 1;
}

// --- computing the columns ---------------------------------------------------------------

void store_double(char *p, double value) { std::memcpy(p, &value, sizeof value); }

// A new float64 matrix of `rows` x `width`, in Fortran order when `fortran`.
py::array new_output(py::ssize_t rows, py::ssize_t width, bool fortran) {
    py::object made = numpy_module().attr("empty")(py::make_tuple(rows, width),
                                                   py::arg("dtype") = "float64",
                                                   py::arg("order") = fortran ? "F" : "C");
    return py::reinterpret_borrow<py::array>(made);
}

// Copies X into the first columns of out, cell by cell, as it is.
void copy_matrix(const TypedMatrixView &x, py::array &out) {
    const MatrixCells cells = x;  // a local copy: the stores below cannot touch it
    char *o = static_cast<char *>(out.mutable_data());
    const py::ssize_t o0 = out.strides(0), o1 = out.strides(1);
    WithoutGilFrom released(cells.rows * cells.columns);
    if (o0 < o1) {  // Fortran output: column by column
        for (py::ssize_t j = 0; j < cells.columns; ++j) {
            for (py::ssize_t i = 0; i < cells.rows; ++i) {
                std::memcpy(o + i * o0 + j * o1, cells.cell(i, j), sizeof(double));
            }
        }
    } else {
        for (py::ssize_t i = 0; i < cells.rows; ++i) {
            for (py::ssize_t j = 0; j < cells.columns; ++j) {
                std::memcpy(o + i * o0 + j * o1, cells.cell(i, j), sizeof(double));
            }
        }
    }
}

enum class Op { multiply, add, subtract, divide, other };

Op native_op(const py::object &fun) {
    py::module_ np = numpy_module();
    const std::pair<const char *, Op> known[] = {{"multiply", Op::multiply},
                                                 {"add", Op::add},
                                                 {"subtract", Op::subtract},
                                                 {"divide", Op::divide}};
    for (const auto &[name, op] : known) {
        if (fun.is(np.attr(name))) {
            return op;
        }
    }
    return Op::other;
}

// The pairs of one native loop, read while the GIL is held.
struct PairLoop {
    const char *x;
    py::ssize_t rows, s0;
    char *out;
    py::ssize_t o0, o1;
    std::vector<py::ssize_t> first_offsets, second_offsets;  // byte offsets in a row of X
};

template <typename F>
void run_pairs(const PairLoop &loop, F &&op) {
    const py::ssize_t count = static_cast<py::ssize_t>(loop.first_offsets.size());
    const py::ssize_t *fa = loop.first_offsets.data();
    const py::ssize_t *fb = loop.second_offsets.data();
    auto cell = [&](const char *row, py::ssize_t k) {
        const double r = op(load_cell<double>(row + fa[k]), load_cell<double>(row + fb[k]));
        return std::isfinite(r) ? r : 0.0;
    };
    if (loop.o0 < loop.o1) {  // Fortran output: each new column in one run
        for (py::ssize_t k = 0; k < count; ++k) {
            char *column = loop.out + k * loop.o1;
            for (py::ssize_t i = 0; i < loop.rows; ++i) {
                store_double(column + i * loop.o0, cell(loop.x + i * loop.s0, k));
            }
        }
        return;
    }
    for (py::ssize_t i = 0; i < loop.rows; ++i) {  // C output: each row in one run
        const char *row = loop.x + i * loop.s0;
        char *target = loop.out + i * loop.o0;
        for (py::ssize_t k = 0; k < count; ++k) {
            store_double(target + k * loop.o1, cell(row, k));
        }
    }
}

// The floating-point exceptions the loop raised (those numpy reports).
int run_native(Op op, const PairLoop &loop) {
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    switch (op) {
        case Op::multiply:
            run_pairs(loop, [](double a, double b) { return a * b; });
            break;
        case Op::add:
            run_pairs(loop, [](double a, double b) { return a + b; });
            break;
        case Op::subtract:
            run_pairs(loop, [](double a, double b) { return a - b; });
            break;
        default:
            run_pairs(loop, [](double a, double b) { return a / b; });
            break;
    }
    const int raised = std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID);
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    return raised;
}

// Whether numpy's error state ignores every raised exception (it would then
// neither warn nor raise for them).
bool numpy_ignores(int raised) {
    if (raised == 0) {
        return true;
    }
    py::object state = numpy_module().attr("geterr")();
    const std::pair<int, const char *> kinds[] = {{FE_DIVBYZERO, "divide"},
                                                  {FE_OVERFLOW, "over"},
                                                  {FE_UNDERFLOW, "under"},
                                                  {FE_INVALID, "invalid"}};
    for (const auto &[flag, key] : kinds) {
        if ((raised & flag) && !is_text(state[py::str(key)], "ignore")) {
            return false;
        }
    }
    return true;
}

// One ufunc call per pair, on the column views the general path hands the
// function, each result copied and cleaned into its column. False (the gate
// declines) for a result that is not a float64 column of X's length whose
// buffer may be read (may_read_buffer).
bool apply_by_calls(const py::object &fun, const py::object &X, py::ssize_t rows,
                    py::ssize_t columns, const ColumnPairs &pairs, py::array &out,
                    py::ssize_t first) {
    std::vector<py::object> views(static_cast<size_t>(columns));
    auto view = [&](py::ssize_t j) -> const py::object & {
        py::object &v = views[static_cast<size_t>(j)];
        if (!v) {
            v = read_only_column(X, j);
        }
        return v;
    };
    for (size_t k = 0; k < pairs.size(); ++k) {
        py::object result = fun(view(pairs[k].first), view(pairs[k].second));
        if (!may_read_buffer(result)) {
            return false;
        }
        const auto cells = typed_column(result);
        if (!cells || cells->size != rows || !is_float64(cells->type)) {
            return false;
        }
        char *column = static_cast<char *>(out.mutable_data()) +
                       (first + static_cast<py::ssize_t>(k)) * out.strides(1);
        const py::ssize_t o0 = out.strides(0);
        for (py::ssize_t i = 0; i < rows; ++i) {
            const double v = cells->at<double>(i);
            store_double(column + i * o0, std::isfinite(v) ? v : 0.0);
        }
    }
    return true;
}

// fun(X[:, a], X[:, b]) of every pair, cleaned, into columns first, first+1,
// ... of `out`. False when the gate declines (numpy's error state asks for a
// warning or an error the native loop met, or a result that is not what the
// checks promised); `out` is then left partly written.
bool apply_pairs(const py::object &fun, const py::object &X, const TypedMatrixView &x,
                 const ColumnPairs &pairs, py::array &out, py::ssize_t first) {
    const Op op = native_op(fun);
    if (op == Op::other) {
        return apply_by_calls(fun, X, x.rows, x.columns, pairs, out, first);
    }
    PairLoop loop;
    loop.x = x.data;
    loop.rows = x.rows;
    loop.s0 = x.row_stride;
    loop.o0 = out.strides(0);
    loop.o1 = out.strides(1);
    loop.out = static_cast<char *>(out.mutable_data()) + first * loop.o1;
    for (const auto &[a, b] : pairs) {
        loop.first_offsets.push_back(a * x.column_stride);
        loop.second_offsets.push_back(b * x.column_stride);
    }
    int raised = 0;
    {
        WithoutGilFrom released(loop.rows * static_cast<py::ssize_t>(pairs.size()));
        raised = run_native(op, loop);
    }
    return numpy_ignores(raised);
}

}  // namespace

bool ossery_join_in_force(const py::object &self) {
    return uses_native_method(self, "safe_computed_columns", module_path::ossery,
                              "TavironTransformer.safe_computed_columns") &&
           module_attr(module_path::ossery, "numpy").is(numpy_module());
}

std::optional<py::array> try_binary_ufunc_columns(const py::object &self, const py::object &X,
                                                  const py::list &pairs,
                                                  const py::object &return_new_cols_only,
                                                  const BinaryUfuncSite &site) {
    const PyObject *only_new = return_new_cols_only.ptr();
    if (pairs.empty() || (only_new != Py_True && only_new != Py_False) ||
        general_paths_forced()) {
        return std::nullopt;
    }
    const auto first_look = plain_float64_matrix(X);
    if (!first_look) {
        return std::nullopt;
    }
    py::object fun = self.attr("fun");
    if (!is_float64_binary_ufunc(fun) || !site.calls_fun_itself(self, fun) ||
        !native_cleaner_in_force() || !join_in_force(self, site.join)) {
        return std::nullopt;
    }
    const auto positions = pair_positions(pairs, first_look->columns, site.items);
    if (!positions) {
        return std::nullopt;
    }
    // X's layout is read again after the last call that may run Python code
    // (the attributes and the pairs' items above), which could reshape it.
    const auto x = plain_float64_matrix(X);
    if (!x || x->columns != first_look->columns) {
        return std::nullopt;
    }
    const bool with_x = only_new == Py_False;
    const py::ssize_t first = with_x ? x->columns : 0;
    const auto added = static_cast<py::ssize_t>(positions->size());
    py::array out =
        new_output(x->rows, first + added, joined_in_fortran_order(*x, added, with_x, site.join));
    if (with_x) {
        copy_matrix(*x, out);
    }
    if (!apply_pairs(fun, X, *x, *positions, out, first)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace kestro::varnel::support
