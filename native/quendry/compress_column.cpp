// compress_str_column: whitespace removal or MD5 hashing of the texts of one
// column.
//
// What runs natively: object columns and native-order unicode columns are
// read in place; the text form of a cell (what `X.astype(str)` holds for it:
// the text itself, bytes decoded as ASCII, str() of anything else, trailing
// NULs dropped) is built per cell, and the null test, the alphanumeric test,
// the whitespace removal, the UTF-8 encoding and the digest run without a
// Python call for texts. Markers are matched with the container's own `in`
// (natively by content for a plain list of texts).
// Fallback: bytes and void columns, and unicode columns in the other byte
// order, take their text forms from numpy's own `astype(str)` and are read
// and written through indexing (as every column but an object one does
// when the module's general paths are forced).
// Whitespace mode writes into the caller's array, as documented, in row
// order: a row that fails (str() of a cell, a marker's equality) ends the
// call with the rows before it rewritten. On object columns (object_cells.hpp,
// whitespace_pass.hpp), helper threads read and compress the ASCII texts of
// the rows ahead (whitespace_plan.hpp) while this thread writes the results;
// a column of labels (a few objects on most of its rows, or a few texts each
// in objects of their own, as pandas' text columns hand them out) is worked
// on this thread alone, each label once (label_results.hpp). pd.NA and pd.NaT
// cells are null cells, told by their type as NaN is (by the shared null test
// when the general paths are forced). Hash mode builds a new
// array: an object array as soon as one hash is in it (the 128-bit integers
// are kept whole), float64 NaN otherwise.
#include "quendry/column_support.hpp"
#include "quendry/object_cells.hpp"
#include "quendry/repeat_cache.hpp"
#include "quendry/whitespace_pass.hpp"

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/pyclass.hpp"
#include "common/text/text_kernels.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kestro::quendry {
namespace {

// int(hashlib.md5(text.encode()).hexdigest(), 16).
py::object md5_integer(PyObject *text, std::string &buffer) {
    return checked(md5_int(text, buffer));
}

// The row loop shared by every layout. `Cells` gives, per row, whether the
// stored entry is null, its text form and a way to store a new text.
template <typename Cells>
py::object compress_rows(Cells &cells, py::ssize_t n, const py::object &misslist, bool whitespace) {
    std::unique_ptr<MarkerList> markers;  // built at the first row that needs it
    const auto in_markers = [&](PyObject *text) {
        if (!markers) {
            markers = std::make_unique<MarkerList>(MarkerList::by_container(misslist));
        }
        return markers->contains(text);
    };
    RepeatCache cache;
    if (whitespace) {
        const auto compress_row = [&](py::ssize_t i) {
            if (cells.is_null(i)) {
                return;
            }
            PyObject *text = cells.text(i);
            if (in_markers(text)) {
                return;
            }
            const CodePoints points(text);
            if (is_alnum(points)) {
                return;
            }
            if (!has_whitespace(points)) {
                cells.store(i, text);
                return;
            }
            if (PyObject *known = cache.find(text)) {
                cells.store(i, known);
                return;
            }
            const py::object compressed = checked(without_whitespace(points));
            cache.add(compressed.ptr());
            cells.store(i, compressed.ptr());
        };
        if constexpr (std::is_same_v<Cells, ObjectCells>) {
            WhitespacePass(cells, n, misslist, markers, cache, compress_row).run();
        } else {
            for (py::ssize_t i = 0; i < n; ++i) {
                compress_row(i);
            }
        }
        return cells.result();
    }
    py::object nan = numpy().attr("nan");
    py::list values(n);
    bool any_hash = false;
    std::string buffer;
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object value = nan;
        if (!cells.is_null(i)) {
            PyObject *text = cells.text(i);
            if (!in_markers(text)) {
                if (PyObject *known = cache.find(text)) {
                    value = py::reinterpret_borrow<py::object>(known);
                } else {
                    value = md5_integer(text, buffer);
                    cache.add(value.ptr());
                }
                any_hash = true;
            }
        }
        PyList_SET_ITEM(values.ptr(), i, value.release().ptr());
    }
    if (any_hash) {
        return numpy().attr("array")(values, py::arg("dtype") = builtin("object"));
    }
    return numpy().attr("array")(values, py::arg("dtype") = "float64");
}

// Unicode columns in native byte order: fixed-width UCS4 slots.
class UnicodeCells {
   public:
    // The array is written to (store checks that it may be).
    UnicodeCells(const py::array &array, const ColumnCells &cells)
        : array_(array),
          data_(const_cast<char *>(cells.data)),
          stride_(cells.stride),
          width_(array.itemsize() / static_cast<py::ssize_t>(sizeof(Py_UCS4))) {}
    bool is_null(py::ssize_t) const { return false; }
    PyObject *text(py::ssize_t i) {
        std::vector<Py_UCS4> &chars = chars_;
        chars.resize(static_cast<std::size_t>(width_));
        if (width_ > 0) {
            std::memcpy(chars.data(), data_ + i * stride_, static_cast<std::size_t>(width_) * sizeof(Py_UCS4));
        }
        py::ssize_t n = width_;
        while (n > 0 && chars[static_cast<std::size_t>(n - 1)] == 0) {
            --n;
        }
        current_ = checked(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars.data(), n));
        return current_.ptr();
    }
    void store(py::ssize_t i, PyObject *value) {
        require_writeable(array_);
        const CodePoints points(value);
        std::vector<Py_UCS4> slot(static_cast<std::size_t>(width_), 0);
        for (Py_ssize_t k = 0; k < points.length && k < width_; ++k) {
            slot[static_cast<std::size_t>(k)] = points.at(k);
        }
        if (width_ > 0) {
            std::memcpy(data_ + i * stride_, slot.data(), static_cast<std::size_t>(width_) * sizeof(Py_UCS4));
        }
    }
    py::object result() const { return array_; }

   private:
    py::array array_;
    char *data_;
    py::ssize_t stride_;
    py::ssize_t width_;
    std::vector<Py_UCS4> chars_;
    py::object current_;
};

// Any other column: numpy's own text column, indexing to read and write.
class IndexedCells {
   public:
    IndexedCells(const py::object &array, py::object isnull)
        : array_(array), texts_(array.attr("astype")(builtin("str"))),
          isnull_(std::move(isnull)) {}
    bool is_null(py::ssize_t i) const {
        py::object entry = array_[py::int_(i)];
        return is_null_cell(entry.ptr(), isnull_);
    }
    PyObject *text(py::ssize_t i) {
        current_ = py::str(texts_[py::int_(i)]);
        return current_.ptr();
    }
    void store(py::ssize_t i, PyObject *value) {
        array_[py::int_(i)] = py::reinterpret_borrow<py::object>(value);
    }
    py::object result() const { return array_; }

   private:
    py::object array_;
    py::object texts_;
    py::object isnull_;
    py::object current_;
};

// The rows of a unicode column in native byte order (whose buffer may be
// read, may_read_buffer), read and written in its own slots rather than
// through astype(str) and indexing; declines for other columns.
std::optional<py::object> try_unicode_in_place(const py::array &array, const ColumnCells &column,
                                               const py::object &misslist, bool whitespace) {
    if (general_paths_forced() || !may_read_buffer(array) || array.dtype().kind() != 'U' ||
        !has_native_byte_order(array.dtype())) {
        return std::nullopt;
    }
    UnicodeCells cells(array, column);
    return compress_rows(cells, column.size, misslist, whitespace);
}

py::object compress_str_column(py::object X, const py::object &misslist, const py::object &compress_type) {
    if (PyList_Check(X.ptr())) {
        X = numpy().attr("asarray")(X);
    }
    // A sparse column holds numbers, never text: it comes back as it is.
    accept_input(X, "compress_str_column", SparseInput::kHandedOn, FrameInput::kRefused);
    const std::string kind = py::str(X.attr("dtype").attr("kind"));
    if (kind.size() != 1 || std::string("OSUV").find(kind) == std::string::npos) {
        return X;
    }
    if (!py::isinstance<py::array>(X)) {
        throw py::type_error("compress_str_column expects a numpy array or a list");
    }
    const auto array = py::reinterpret_borrow<py::array>(X);
    const auto column = typed_column(array);
    if (!column) {
        throw py::value_error("compress_str_column works on a one-dimensional column, got " +
                              std::to_string(array.ndim()) + " dimensions");
    }
    const bool whitespace = equals_text(compress_type, "string");
    const py::ssize_t n = column->size;
    if (kind == "O" && column->holds_objects()) {
        ObjectCells cells(array, column->objects(), checknull(), general_paths_forced());
        return compress_rows(cells, n, misslist, whitespace);
    }
    if (auto done = try_unicode_in_place(array, *column, misslist, whitespace)) {
        return *done;
    }
    IndexedCells cells(X, checknull());
    return compress_rows(cells, n, misslist, whitespace);
}

}  // namespace

void define_compress_str_column(py::module_ &m) {
    def_function(m, "compress_str_column", &compress_str_column, py::arg("X"), py::arg("misslist"),
                 py::arg("compress_type") = "string");
}

}  // namespace kestro::quendry
