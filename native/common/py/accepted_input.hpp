// What an entry point takes as its data argument X: whether a pandas
// DataFrame (or Series) is refused, and what it does with a scipy sparse
// matrix or sparse array in each of scipy's formats. Every entry point that
// reads data states both in one call, accept_input(X, who, sparse, frames),
// where it first reads X: the choice is made there, visibly, and nowhere else.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "common/py/errors.hpp"

namespace kestro {
namespace py = pybind11;

// What an entry point does with a scipy sparse matrix or sparse array X.
enum class SparseInput {
    // X goes on whole, in every format: returned as it is, cast, or handed to
    // scikit-learn, which takes it or refuses it with its own message.
    kHandedOn,
    // X's columns (or rows) are selected or reordered and come out sparse in
    // X's own format: the formats scipy indexes (csr, csc, lil, dok, and coo
    // as a sparse array) are taken; coo_matrix, bsr and dia raise TypeError
    // "<who> cannot index a scipy <format> by column; pass X.tocsr()", since
    // densifying a one-hot matrix is no answer.
    kHandedOnByColumn,
    // X's values are read, in every format (a statistic, a test, scikit-learn
    // fitted on it), and the answer is the dense call's.
    kRead,
    // X's columns are read one by one for new columns or statistics: the
    // formats scipy indexes are taken, the others raise the TypeError of
    // kHandedOnByColumn.
    kReadByColumn,
    // X's cells are read as a dense array's (markers, texts, hashes, labels,
    // per-cell functions), which sparse storage does not offer: TypeError
    // "<who> expects a dense numpy array, got a scipy sparse matrix; pass
    // X.toarray()", before anything is read or printed.
    kRefused,
};

// What an entry point does with a pandas DataFrame X.
enum class FrameInput {
    // X is read by position: TypeError "<who> expects a numpy array, got a
    // pandas DataFrame; pass X.to_numpy()" instead of the KeyError or
    // AttributeError of pandas' label-based interface further on.
    kRefused,
    // The same for a DataFrame and for a Series, which cannot serve either.
    kRefusedWithSeries,
    // A frame is read by label or handed whole to pandas or scikit-learn.
    kTaken,
};

// Whether `value` is a numpy scalar (np.float32, np.int64, np.bool_, ...): an
// instance of np.generic, the root of numpy's scalar types. numpy's C API,
// which pybind11 holds, names np.void; np.generic is the base of its bases
// whose own base is object (void derives from flexible, which derives from
// generic). No Python object is kept between calls.
inline bool is_numpy_scalar(const py::handle &value) {
    PyTypeObject *generic = py::detail::npy_api::get().PyVoidArrType_Type_;
    while (generic->tp_base != nullptr && generic->tp_base != &PyBaseObject_Type) {
        generic = generic->tp_base;
    }
    return PyObject_TypeCheck(value.ptr(), generic) != 0;
}

// Whether scipy.sparse.issparse calls `value` sparse. False when
// scipy.sparse has not been imported: no sparse matrix exists then, so it is
// not imported here. Kept out of line, so that the type tests of
// is_scipy_sparse before it are inlined where a function checks its
// arguments.
[[gnu::noinline]] inline bool scipy_calls_sparse(const py::handle &value) {
    const py::object sparse = imported_module("scipy.sparse");
    if (sparse.is_none()) {
        return false;
    }
    return checked_status(PyObject_IsTrue(sparse.attr("issparse")(value).ptr())) == 1;
}

// Whether `value` is a scipy sparse matrix or sparse array, as
// scipy.sparse.issparse says (scipy_calls_sparse). What the column functions
// are mostly called with, often once per row by a row-wise apply, is none and
// is answered from its type without asking scipy: scipy's sparse classes are
// Python classes, so an object of a type built in C (a Python number or
// text, a numpy scalar or array: no heap type) is none, told by one flag; so
// is an object of a Python subclass of a number, a text, a numpy scalar or a
// numpy array (IntEnum members, np.memmap, a masked array).
inline bool is_scipy_sparse(const py::handle &value) {
    PyObject *const cell = value.ptr();
    if (!PyType_HasFeature(Py_TYPE(cell), Py_TPFLAGS_HEAPTYPE) || PyLong_Check(cell) ||
        PyUnicode_Check(cell) || PyFloat_Check(cell) || is_numpy_scalar(value) ||
        py::isinstance<py::array>(value)) {
        return false;
    }
    return scipy_calls_sparse(value);
}

// Whether the scipy sparse matrix X is a sparse array (scipy.sparse.sparray,
// which may have one dimension and multiplies cell by cell) rather than a
// sparse matrix (spmatrix, always two-dimensional, whose * and ** are matrix
// products).
inline bool is_sparse_array(const py::handle &X) {
    const py::object sparray = imported_module("scipy.sparse").attr("sparray");
    return checked_status(PyObject_IsInstance(X.ptr(), sparray.ptr())) == 1;
}

// Whether scipy indexes the sparse matrix X by column and row (X[:, cols],
// X[rows]): csr, csc, lil and dok do in both forms, coo does as a sparse
// array (coo_array) but not as a sparse matrix, bsr and dia never do.
inline bool indexable_sparse(const py::handle &X) {
    const std::string format = py::str(X.attr("format"));
    if (format == "csr" || format == "csc" || format == "lil" || format == "dok") {
        return true;
    }
    return format == "coo" && is_sparse_array(X);
}

// Raises TypeError "<who> expects a numpy array, got a pandas <kind>; pass
// X.to_numpy()".
[[noreturn]] inline void raise_numpy_array_expected(const char *who, const char *kind) {
    const std::string message = std::string(who) + " expects a numpy array, got a pandas " +
                                kind + "; pass X.to_numpy()";
    raise_error(PyExc_TypeError, message.c_str());
}

// What follows the entry point's name in the refusal of sparse input.
inline constexpr std::string_view kDenseArrayExpected =
    " expects a dense numpy array, got a scipy sparse matrix; pass X.toarray()";

// Raises TypeError "<who> expects a dense numpy array, got a scipy sparse
// matrix; pass X.toarray()".
[[noreturn]] inline void raise_dense_array_expected(const char *who) {
    const std::string message = std::string(who) + std::string(kDenseArrayExpected);
    raise_error(PyExc_TypeError, message.c_str());
}

// Raises TypeError "<who> cannot index a scipy <format> by column; pass
// X.tocsr()", naming X's class (coo_matrix, dia_array, ...).
[[noreturn]] inline void raise_indexable_format_expected(const py::handle &X, const char *who) {
    const std::string message = std::string(who) + " cannot index a scipy " +
                                std::string(py::str(py::type::of(X).attr("__name__"))) +
                                " by column; pass X.tocsr()";
    raise_error(PyExc_TypeError, message.c_str());
}

// What the entry point `who` takes as X, stated where it first reads X: a
// frame the entry point refuses, or a sparse matrix it refuses or cannot
// index, raises the TypeError above; anything else passes untouched.
inline void accept_input(const py::handle &X, const char *who, SparseInput sparse, FrameInput frames) {
    if (frames != FrameInput::kTaken) {
        if (is_pandas_instance(X, "DataFrame")) {
            raise_numpy_array_expected(who, "DataFrame");
        }
        if (frames == FrameInput::kRefusedWithSeries && is_pandas_instance(X, "Series")) {
            raise_numpy_array_expected(who, "Series");
        }
    }
    if (sparse == SparseInput::kHandedOn || sparse == SparseInput::kRead || !is_scipy_sparse(X)) {
        return;
    }
    if (sparse == SparseInput::kRefused) {
        raise_dense_array_expected(who);
    }
    if (!indexable_sparse(X)) {
        raise_indexable_format_expected(X, who);
    }
}

// Whether `error` is a refusal of sparse input as raise_dense_array_expected
// raises it, whichever entry point it names: a TypeError whose text is that
// name followed by kDenseArrayExpected. A step that hands a column of the
// caller's sparse matrix to code that refuses it (a predicate) tells it apart
// from every other failure of that code, to say the refusal again under its
// own name.
inline bool is_dense_array_refusal(const py::error_already_set &error) {
    if (!error.matches(PyExc_TypeError)) {
        return false;
    }
    const std::string text = py::str(error.value());
    return text.size() > kDenseArrayExpected.size() &&
           std::string_view(text).substr(text.size() - kDenseArrayExpected.size()) ==
               kDenseArrayExpected;
}

}  // namespace kestro
