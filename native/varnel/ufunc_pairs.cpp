#include "varnel/ufunc_pairs.hpp"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>

#include "common/array/arrays.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/native_identity.hpp"
#include "varnel/column_views.hpp"

namespace kestro::varnel::support {

namespace {

py::module_ numpy_module() { return module_object("numpy"); }

bool is_text(const py::handle &value, const char *text) {
    return PyUnicode_Check(value.ptr()) && py::str(value).equal(py::str(text));
}

}  // namespace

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

bool is_plain_float64_matrix(const py::object &X) {
    if (!py::type::of(X).is(numpy_module().attr("ndarray"))) {
        return false;
    }
    py::array array = py::reinterpret_borrow<py::array>(X);
    const py::dtype dtype = array.dtype();
    return array.ndim() == 2 && array.shape(0) > 0 && dtype.kind() == 'f' &&
           dtype.itemsize() == 8 && has_native_byte_order(dtype) && array.data() != nullptr;
}

bool native_cleaner_in_force() {
    py::object data_utils = ns("DataUtils");
    py::object cleaner = py::getattr(data_utils, "replace_nan_and_inf", py::none());
    return is_own_function(cleaner, "DataUtils.replace_nan_and_inf");
}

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

bool pair_positions(const py::list &pairs, py::ssize_t columns, bool exactly_two,
                    ColumnPairs &positions) {
    for (size_t i = 0; i < pairs.size(); ++i) {
        const py::object pair = pairs[i];  // held: `pairs` may be the estimator's own list
        if (!PyTuple_CheckExact(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) < 2 ||
            (exactly_two && PyTuple_GET_SIZE(pair.ptr()) != 2)) {
            return false;
        }
        const py::ssize_t a = column_position(PyTuple_GET_ITEM(pair.ptr(), 0), columns);
        const py::ssize_t b = column_position(PyTuple_GET_ITEM(pair.ptr(), 1), columns);
        if (a < 0 || b < 0) {
            return false;
        }
        positions.emplace_back(a, b);
    }
    return true;
}

namespace {

void store_double(char *p, double value) { std::memcpy(p, &value, sizeof value); }

// Copies X into the first columns of out, cell by cell, as it is.
void copy_matrix(const py::array &X, py::array &out) {
    const py::ssize_t rows = X.shape(0), cols = X.shape(1);
    const char *x = static_cast<const char *>(X.data());
    char *o = static_cast<char *>(out.mutable_data());
    const py::ssize_t s0 = X.strides(0), s1 = X.strides(1);
    const py::ssize_t o0 = out.strides(0), o1 = out.strides(1);
    auto run = [&] {
        if (o0 < o1) {  // Fortran output: column by column
            for (py::ssize_t j = 0; j < cols; ++j) {
                for (py::ssize_t i = 0; i < rows; ++i) {
                    std::memcpy(o + i * o0 + j * o1, x + i * s0 + j * s1, sizeof(double));
                }
            }
        } else {
            for (py::ssize_t i = 0; i < rows; ++i) {
                for (py::ssize_t j = 0; j < cols; ++j) {
                    std::memcpy(o + i * o0 + j * o1, x + i * s0 + j * s1, sizeof(double));
                }
            }
        }
    };
    if (rows * cols >= kReleaseGilFrom) {
        py::gil_scoped_release release;
        run();
    } else {
        run();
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
// function, each result copied and cleaned into its column.
bool apply_by_calls(const py::object &fun, const py::array &X, const ColumnPairs &pairs,
                    py::array &out, py::ssize_t first) {
    const py::ssize_t rows = X.shape(0);
    std::vector<py::object> views(static_cast<size_t>(X.shape(1)));
    auto view = [&](py::ssize_t j) -> const py::object & {
        py::object &v = views[static_cast<size_t>(j)];
        if (!v) {
            v = read_only_column(X, j);
        }
        return v;
    };
    py::object ndarray = numpy_module().attr("ndarray");
    for (size_t k = 0; k < pairs.size(); ++k) {
        py::object result = fun(view(pairs[k].first), view(pairs[k].second));
        if (!py::type::of(result).is(ndarray)) {
            return false;
        }
        py::array r = py::reinterpret_borrow<py::array>(result);
        const py::dtype dtype = r.dtype();
        if (r.ndim() != 1 || r.shape(0) != rows || dtype.kind() != 'f' || dtype.itemsize() != 8 ||
            !has_native_byte_order(dtype)) {
            return false;
        }
        const char *src = static_cast<const char *>(r.data());
        const py::ssize_t rs = r.strides(0);
        char *column = static_cast<char *>(out.mutable_data()) +
                       (first + static_cast<py::ssize_t>(k)) * out.strides(1);
        const py::ssize_t o0 = out.strides(0);
        for (py::ssize_t i = 0; i < rows; ++i) {
            const double v = load_cell<double>(src + i * rs);
            store_double(column + i * o0, std::isfinite(v) ? v : 0.0);
        }
    }
    return true;
}

}  // namespace

py::array new_output(const py::array &X, py::ssize_t width, bool fortran, bool with_x) {
    py::object made = numpy_module().attr("empty")(py::make_tuple(X.shape(0), width),
                                                   py::arg("dtype") = "float64",
                                                   py::arg("order") = fortran ? "F" : "C");
    py::array out = py::reinterpret_borrow<py::array>(made);
    if (with_x) {
        copy_matrix(X, out);
    }
    return out;
}

bool apply_pairs(const py::object &fun, const py::array &X, const ColumnPairs &pairs,
                 py::array &out, py::ssize_t first) {
    const Op op = native_op(fun);
    if (op == Op::other) {
        return apply_by_calls(fun, X, pairs, out, first);
    }
    PairLoop loop;
    loop.x = static_cast<const char *>(X.data());
    loop.rows = X.shape(0);
    loop.s0 = X.strides(0);
    loop.o0 = out.strides(0);
    loop.o1 = out.strides(1);
    loop.out = static_cast<char *>(out.mutable_data()) + first * loop.o1;
    const py::ssize_t s1 = X.strides(1);
    for (const auto &[a, b] : pairs) {
        loop.first_offsets.push_back(a * s1);
        loop.second_offsets.push_back(b * s1);
    }
    int raised = 0;
    if (loop.rows * static_cast<py::ssize_t>(pairs.size()) >= kReleaseGilFrom) {
        py::gil_scoped_release release;
        raised = run_native(op, loop);
    } else {
        raised = run_native(op, loop);
    }
    return numpy_ignores(raised);
}

}  // namespace kestro::varnel::support
