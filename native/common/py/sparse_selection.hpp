// Selecting rows or columns of an array by position, X[positions, :] or
// X[:, positions], where X may be a scipy sparse matrix whose own indexing is
// far slower than the compressed formats'.
//
// scipy's coo_array compares every stored coordinate with every selected
// position (time and memory grow with their product: permuting the rows of a
// coo_array of a million stored values asks for tens of gigabytes), and dok
// looks up every cell of the answer in its dict, one at a time. Such an X is
// indexed through one compressed copy along the selected axis (csc for
// columns, csr for rows: a selection there copies whole index ranges), and
// the answer comes back in X's format and class (a coo_array in gives a
// coo_array out), with the values and dtype X's own indexing gives. Its
// storage is the compressed copy's, converted: a coo_array's coords keep the
// copy's index dtype (int32 where scipy's own indexing gives int64), and a
// dok's keys hold numpy integers (np.int32 where it gives int); the cells,
// which those index, are the same.
// The copy is made only where X's own indexing would cost more than it
// (counted in stored values and selected positions), so a small X keeps its
// own indexing. lil is never routed: a lil answer costs a Python list per row
// to build, as much as lil's own indexing takes, so the copy gains nothing.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"

namespace kestro {
namespace py = pybind11;

// What a key selects: rows (positions, :) or columns (:, positions).
enum class SparseAxis { kRows, kColumns };

namespace sparse_selection {

// Whether `part` of a key is the full slice `:` (slice(None, None, None)).
inline bool full_slice(const py::handle &part) {
    if (!PySlice_Check(part.ptr())) {
        return false;
    }
    const auto *slice = reinterpret_cast<PySliceObject *>(part.ptr());
    return slice->start == Py_None && slice->stop == Py_None && slice->step == Py_None;
}

// The selected axis and part of `key` when it is (positions, :) or
// (:, positions); false for any other key.
inline bool split_key(const py::handle &key, SparseAxis &axis, py::object &part) {
    if (!PyTuple_CheckExact(key.ptr()) || PyTuple_GET_SIZE(key.ptr()) != 2) {
        return false;
    }
    const auto first = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(key.ptr(), 0));
    const auto second = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(key.ptr(), 1));
    if (full_slice(first)) {
        axis = SparseAxis::kColumns;
        part = second;
        return true;
    }
    if (full_slice(second)) {
        axis = SparseAxis::kRows;
        part = first;
        return true;
    }
    return false;
}

// How many positions `part` of a key names when it is one position (a
// Python int), a list, or a one-dimensional numpy array of integers, read
// from its length alone; -1 for any other part.
inline py::ssize_t named_positions(const py::handle &part) {
    if (PyLong_CheckExact(part.ptr())) {
        return 1;
    }
    if (PyList_CheckExact(part.ptr())) {
        return PyList_GET_SIZE(part.ptr());
    }
    if (py::isinstance<py::array>(part)) {
        const auto positions = py::reinterpret_borrow<py::array>(part);
        const char kind = positions.dtype().kind();
        return positions.ndim() == 1 && (kind == 'i' || kind == 'u') ? positions.shape(0) : -1;
    }
    return -1;
}

// Whether `part` holds integer positions only, each in [-extent, extent):
// what every format's indexing reads the same way. Masks, nested lists and
// positions out of range are left to X's own indexing, with its own meaning
// or error.
inline bool positions_in_range(const py::handle &part, py::ssize_t extent) {
    if (PyLong_CheckExact(part.ptr())) {
        const long long position = PyLong_AsLongLong(part.ptr());
        if (position == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        return position >= -extent && position < extent;
    }
    const py::array positions = py::array::ensure(part);
    if (!positions || positions.ndim() != 1) {
        return false;
    }
    const char kind = positions.dtype().kind();
    if (kind != 'i' && kind != 'u') {
        return false;
    }
    const auto cells = py::array_t<py::ssize_t, py::array::forcecast>::ensure(positions);
    if (!cells) {
        return false;
    }
    const auto at = cells.unchecked<1>();
    for (py::ssize_t i = 0; i < at.shape(0); ++i) {
        if (at(i) < -extent || at(i) >= extent) {
            return false;
        }
    }
    return true;
}

// X's format when X is a coo_array, dok_array or dok_matrix of scipy's own
// class (a subclass keeps its own indexing, which may be its own): the
// formats whose indexing may be routed. Empty for any other X.
inline std::string routable_format(const py::handle &X) {
    const py::object sparse = imported_module("scipy.sparse");
    if (sparse.is_none()) {
        return {};
    }
    const py::handle type = py::type::of(X);
    if (type.is(sparse.attr("coo_array"))) {
        return "coo";
    }
    if (type.is(sparse.attr("dok_array")) || type.is(sparse.attr("dok_matrix"))) {
        return "dok";
    }
    return {};
}

// X's format ("coo", "dok") when X, of a routable class and two-dimensional,
// selects `positions` positions along `axis` at a greater cost than one
// compressed copy, reckoned in stored values: coo_array compares each stored
// coordinate with each position, dok looks up each cell of the answer (a
// Python dict lookup, a few times cheaper than carrying a stored value
// through the two conversions); the copy reads the stored values and both
// extents, with a fixed part for the two conversions. Empty otherwise. A
// small X is answered from its shape alone (it stores at most rows x
// columns values).
inline std::string routed_format(const py::handle &X, SparseAxis axis, py::ssize_t positions) {
    std::string format = positions < 0 ? std::string() : routable_format(X);
    if (format.empty()) {
        return {};
    }
    const py::tuple shape(X.attr("shape"));
    if (shape.size() != 2) {
        return {};
    }
    const double rows = static_cast<double>(sized_index(shape[0], PyExc_OverflowError));
    const double columns = static_cast<double>(sized_index(shape[1], PyExc_OverflowError));
    const double selected = static_cast<double>(positions);
    const double coo_allowance = 2.0 * (rows + columns) + 16384.0;
    const double dok_allowance = 4096.0;
    const double cells = selected * (axis == SparseAxis::kColumns ? rows : columns);
    if (format == "coo" ? rows * columns * selected <= coo_allowance : cells <= dok_allowance) {
        return {};
    }
    const double stored = static_cast<double>(sized_index(X.attr("nnz"), PyExc_OverflowError));
    const bool routed = format == "coo" ? stored * selected > 2.0 * stored + coo_allowance
                                        : cells > stored + dok_allowance;
    return routed ? format : std::string();
}

// compressed[key] in X's `format`, with the values X's own indexing gives
// (its index arrays the copy's), for a key whose `part` holds positions in
// range (X is `extent` long along the key's axis): a two-dimensional answer
// is converted to that format; a column or row read by one position of a
// sparse array is the one-dimensional coo_array every format gives. nullopt
// for any other part.
inline std::optional<py::object> routed_answer(const py::object &compressed, const py::object &key,
                                               const py::object &part, py::ssize_t extent,
                                               const std::string &format) {
    if (!positions_in_range(part, extent)) {
        return std::nullopt;
    }
    py::object answer = compressed[key];
    if (is_scipy_sparse(answer) && clamped_index(answer.attr("ndim")) == 2 &&
        std::string(py::str(answer.attr("format"))) != format) {
        answer = answer.attr("asformat")(format);
    }
    return answer;
}

// The length of X's `axis`.
inline py::ssize_t extent_of(const py::handle &X, SparseAxis axis) {
    return sized_index(py::tuple(X.attr("shape"))[axis == SparseAxis::kColumns ? 1 : 0],
                       PyExc_OverflowError);
}

}  // namespace sparse_selection

// Reads X[key] for keys (positions, :) or (:, positions) along one axis of
// X, `positions` positions in all over the keys to come: X's own indexing,
// or, for a scipy sparse X whose own indexing is slow (see above), one
// compressed copy of X made here and indexed for every key, its answer
// handed back in X's format and class with the values X's own indexing
// gives (its storage the copy's, above). A key of another form, or with
// positions out of range, is X's own indexing's. The copy holds X's values
// when the reader is made: after X is written, make a new reader.
class PositionalSelection {
   public:
    PositionalSelection(py::object X, SparseAxis axis, py::ssize_t positions)
        : X_(std::move(X)), axis_(axis) {
        format_ = sparse_selection::routed_format(X_, axis, positions);
        if (!format_.empty()) {
            compressed_ = X_.attr(axis == SparseAxis::kColumns ? "tocsc" : "tocsr")();
        }
    }

    py::object operator()(const py::object &key) const {
        SparseAxis axis;
        py::object part;
        if (compressed_.ptr() != nullptr && sparse_selection::split_key(key, axis, part) &&
            axis == axis_) {
            const py::ssize_t extent = sparse_selection::extent_of(X_, axis);
            if (auto answer = sparse_selection::routed_answer(compressed_, key, part, extent,
                                                              format_)) {
                return std::move(*answer);
            }
        }
        return X_[key];
    }

   private:
    py::object X_;
    SparseAxis axis_;
    std::string format_;
    py::object compressed_;  // the compressed copy; unset where X indexes itself
};

// X[key] for a key (positions, :) or (:, positions), through
// PositionalSelection where X is a scipy sparse matrix whose own indexing
// of it is slow; any other X or key is X[key].
inline py::object select_positions(const py::object &X, const py::object &key) {
    SparseAxis axis;
    py::object part;
    if (!py::isinstance<py::array>(X) && sparse_selection::split_key(key, axis, part)) {
        return PositionalSelection(X, axis, sparse_selection::named_positions(part))(key);
    }
    return X[key];
}

}  // namespace kestro
