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
// and written through indexing.
// Whitespace mode writes into the caller's array, as documented, row by row
// in one pass: a row that fails (str() of a cell, a marker's equality) ends
// the call with the rows before it rewritten. Hash mode builds a new array: an object array as soon as
// one hash is in it (the 128-bit integers are kept whole), float64 NaN
// otherwise.
#include "quendry/column_support.hpp"
#include "quendry/column_functions.hpp"

#include "common/arrays.hpp"
#include "common/pyclass.hpp"
#include "common/text_kernels.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace kestro::quendry {
namespace {

// `text` without its trailing NULs (new reference).
PyObject *trimmed(PyObject *text) {
    const CodePoints points(text);
    const Py_ssize_t n = length_without_trailing_nuls(points);
    if (n == points.length) {
        Py_INCREF(text);
        return text;
    }
    return PyUnicode_Substring(text, 0, n);
}

// The text form of an object cell, as numpy's astype(str) gives it (new
// reference, nullptr with a Python error set on failure).
PyObject *object_text(PyObject *cell) {
    if (PyUnicode_CheckExact(cell)) {
        return trimmed(cell);
    }
    PyObject *text = PyBytes_Check(cell)
                         ? PyUnicode_DecodeASCII(PyBytes_AS_STRING(cell), PyBytes_GET_SIZE(cell), nullptr)
                         : PyObject_Str(cell);
    if (!text) {
        return nullptr;
    }
    PyObject *result = trimmed(text);
    Py_DECREF(text);
    return result;
}

// int(hashlib.md5(text.encode()).hexdigest(), 16).
py::object md5_integer(PyObject *text, std::string &buffer) {
    PyObject *value = md5_int(text, buffer);
    if (!value) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(value);
}

// Results already computed for a text, found again by content. A column of
// labels repeats a few texts many times; each is compressed or hashed once
// and the rows share the result object. The table keeps its own copy of up to
// 8192 texts next to their hashes: one cache line per slot, holding the hash,
// the result and the text itself when it is short (longer texts go to an
// arena of at most 1 MiB), so a lookup usually reads one line of its own
// memory. It stops consulting itself once it has seen 4096 texts with few
// repeats among them, so columns of distinct texts do not pay for it.
class RepeatCache {
   public:
    RepeatCache() : slots_(kSlots) {}
    ~RepeatCache() {
        for (PyObject *result : results_) {
            Py_DECREF(result);
        }
    }
    RepeatCache(const RepeatCache &) = delete;
    RepeatCache &operator=(const RepeatCache &) = delete;

    // The result stored for a text equal to `text`, borrowed, or nullptr.
    PyObject *find(PyObject *text) {
        if (!enabled_) {
            return nullptr;
        }
        if (++lookups_ == kTrial && hits_ * 16 < lookups_) {
            enabled_ = false;
            return nullptr;
        }
        const CodePoints points(text);
        bytes_ = static_cast<const char *>(points.data);
        size_ = static_cast<std::size_t>(points.length) * static_cast<std::size_t>(points.kind);
        kind_ = points.kind;
        hash_ = content_hash(bytes_, size_) | 1;  // 0 marks an empty slot
        for (std::size_t i = home(hash_);; i = (i + 1) & (kSlots - 1)) {
            const Slot &slot = slots_[i];
            if (slot.hash == 0) {
                slot_ = i;
                return nullptr;
            }
            if (slot.hash == hash_ && slot.kind == kind_ && slot.size == size_ &&
                std::memcmp(stored_text(slot), bytes_, size_) == 0) {
                ++hits_;
                return slot.result;
            }
        }
    }

    // Remembers `result` for the text last passed to find(), which missed.
    void add(PyObject *result) {
        if (!enabled_ || results_.size() >= kSlots / 2) {
            return;
        }
        Slot &slot = slots_[slot_];
        if (size_ <= sizeof slot.text) {
            std::memcpy(slot.text, bytes_, size_);
        } else if (arena_.size() + size_ <= kArenaBytes) {
            slot.offset = arena_.size();
            arena_.append(bytes_, size_);
        } else {
            return;
        }
        Py_INCREF(result);
        results_.push_back(result);
        slot.hash = hash_;
        slot.result = result;
        slot.size = static_cast<std::uint32_t>(size_);
        slot.kind = kind_;
    }

   private:
    struct alignas(64) Slot {
        std::uint64_t hash = 0;
        PyObject *result = nullptr;
        std::uint32_t size = 0;  // of the text, in bytes
        std::int32_t kind = 0;   // code unit width
        std::size_t offset = 0;  // of a long text in arena_
        char text[32];           // a short text's code units
    };
    static constexpr std::size_t kSlots = 1 << 14;
    static constexpr std::size_t kTrial = 4096;
    static constexpr std::size_t kArenaBytes = 1 << 20;

    static std::size_t home(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 50); }

    const char *stored_text(const Slot &slot) const {
        return slot.size <= sizeof slot.text ? slot.text : arena_.data() + slot.offset;
    }

    // A quick hash of the stored code units (not Python's hash: that one is
    // slower and would be written into the caller's text objects).
    static std::uint64_t content_hash(const char *bytes, std::size_t size) {
        std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ size;
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            h = (h ^ word) * 0xff51afd7ed558ccdULL;
            h ^= h >> 32;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, bytes + i, size - i);
        h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
        return h ^ (h >> 29);
    }

    std::vector<Slot> slots_;
    std::vector<PyObject *> results_;  // one reference each
    std::string arena_;
    std::size_t lookups_ = 0;
    std::size_t hits_ = 0;
    bool enabled_ = true;
    // The text of the last lookup and the free slot it ended at.
    const char *bytes_ = nullptr;
    std::size_t size_ = 0;
    int kind_ = 0;
    std::uint64_t hash_ = 0;
    std::size_t slot_ = 0;
};

void require_writeable(const py::array &array) {
    if (!array.writeable()) {
        throw py::value_error("assignment destination is read-only");
    }
}

// Object columns, read and written in place in one pass.
class ObjectCells {
   public:
    ObjectCells(const py::array &array, py::object isnull)
        : array_(array), column_(array), isnull_(std::move(isnull)) {}

    bool is_null(py::ssize_t i) const {
        PyObject *cell = column_.at(i);
        if (PyUnicode_CheckExact(cell)) {
            return false;
        }
        py::object keep = py::reinterpret_borrow<py::object>(cell);
        return is_null_cell(cell, isnull_);
    }
    PyObject *text(py::ssize_t i) {
        PyObject *cell = column_.at(i);
        if (PyUnicode_CheckExact(cell)) {
            const Py_ssize_t n = PyUnicode_GET_LENGTH(cell);
            if (n == 0 || PyUnicode_READ_CHAR(cell, n - 1) != 0) {
                // A text is its own text form; held while the row is worked
                // on, since a marker's own equality test may rewrite the cell.
                current_ = py::reinterpret_borrow<py::object>(cell);
                return cell;
            }
        }
        py::object keep = py::reinterpret_borrow<py::object>(cell);
        current_ = py::reinterpret_steal<py::object>(object_text(cell));
        if (!current_) {
            throw py::error_already_set();
        }
        return current_.ptr();
    }
    void store(py::ssize_t i, PyObject *value) {
        require_writeable(array_);
        if (column_.at(i) != value) {
            column_.set(i, value);
        }
    }
    py::object result() const { return array_; }
    const ObjectColumn &column() const { return column_; }

   private:
    py::array array_;
    ObjectColumn column_;
    py::object isnull_;
    py::object current_;
};

// ASCII character classes of the whitespace mode: not a letter or digit
// (str.isalnum) and whitespace (str.split).
constexpr unsigned char kNotAlnum = 1;
constexpr unsigned char kSpace = 2;

struct AsciiClasses {
    unsigned char of[128];
    AsciiClasses() : of() {
        for (unsigned c = 0; c < 128; ++c) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            of[c] = static_cast<unsigned char>((alnum ? 0 : kNotAlnum) | (Py_UNICODE_ISSPACE(c) ? kSpace : 0));
        }
    }
};

// How many rows ahead the loop asks for the next text objects to be loaded.
constexpr py::ssize_t kLookAhead = 8;

// Whitespace mode over an object column, with the rows that hold exact ASCII
// texts (the bulk of a text column) handled here in one scan per text: no
// Python code runs for them, so the cell is read without taking a
// reference, a text without whitespace is left as the very object it is, and
// a text with whitespace is rebuilt from its non-blank bytes (or shared from
// the repeat cache). Every other row, and every row when the markers need
// the container's own `in`, goes through `compress_row`, the general path.
template <typename Row>
void compress_ascii_texts(ObjectCells &cells, py::ssize_t n, const py::object &misslist,
                          std::unique_ptr<MarkerMembership> &markers, RepeatCache &cache,
                          const Row &compress_row) {
    static const AsciiClasses classes;
    const ObjectColumn &column = cells.column();
    for (py::ssize_t i = 0; i < n; ++i) {
        if (i + kLookAhead < n) {
            __builtin_prefetch(column.at(i + kLookAhead));
        }
        PyObject *cell = column.at(i);
        if (Py_TYPE(cell) != &PyUnicode_Type || !PyUnicode_IS_ASCII(cell)) {
            compress_row(i);
            continue;
        }
        if (!markers) {
            markers = std::make_unique<MarkerMembership>(misslist);
        }
        const Py_ssize_t length = PyUnicode_GET_LENGTH(cell);
        const auto *chars = PyUnicode_1BYTE_DATA(cell);
        if (!markers->matches_texts_natively() || (length > 0 && chars[length - 1] == 0)) {
            compress_row(i);
            continue;
        }
        if (markers->may_hold_text_of_length(length) && markers->contains(cell)) {
            continue;
        }
        unsigned flags = 0;
        Py_ssize_t spaces = 0;
        for (Py_ssize_t k = 0; k < length; ++k) {
            const unsigned c = classes.of[chars[k]];
            flags |= c;
            spaces += c >> 1;
        }
        if (length > 0 && flags == 0) {
            continue;  // alphanumeric
        }
        if (spaces == 0) {
            cells.store(i, cell);  // its own compressed form
            continue;
        }
        if (PyObject *known = cache.find(cell)) {
            cells.store(i, known);
            continue;
        }
        PyObject *compressed = PyUnicode_New(length - spaces, 127);
        if (!compressed) {
            throw py::error_already_set();
        }
        py::object keep = py::reinterpret_steal<py::object>(compressed);
        auto *out = PyUnicode_1BYTE_DATA(compressed);
        for (Py_ssize_t k = 0; k < length; ++k) {
            *out = chars[k];
            out += (classes.of[chars[k]] & kSpace) == 0;
        }
        *out = 0;  // the terminator, overwritten when the text ends in a blank
        cache.add(compressed);
        cells.store(i, compressed);
    }
}

// The row loop shared by every layout. `Cells` gives, per row, whether the
// stored entry is null, its text form and a way to store a new text.
template <typename Cells>
py::object compress_rows(Cells &cells, py::ssize_t n, const py::object &misslist, bool whitespace) {
    std::unique_ptr<MarkerMembership> markers;  // built at the first row that needs it
    const auto in_markers = [&](PyObject *text) {
        if (!markers) {
            markers = std::make_unique<MarkerMembership>(misslist);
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
            PyObject *compressed = without_whitespace(points);
            if (!compressed) {
                throw py::error_already_set();
            }
            py::object keep = py::reinterpret_steal<py::object>(compressed);
            cache.add(compressed);
            cells.store(i, compressed);
        };
        if constexpr (std::is_same_v<Cells, ObjectCells>) {
            compress_ascii_texts(cells, n, misslist, markers, cache, compress_row);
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
        return numpy().attr("array")(values, py::arg("dtype") = py::module_::import("builtins").attr("object"));
    }
    return numpy().attr("array")(values, py::arg("dtype") = "float64");
}

// Unicode columns in native byte order: fixed-width UCS4 slots.
class UnicodeCells {
   public:
    explicit UnicodeCells(const py::array &array)
        : array_(array),
          data_(static_cast<char *>(const_cast<void *>(array.data()))),
          stride_(array.strides(0)),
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
        PyObject *text = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars.data(), n);
        if (!text) {
            throw py::error_already_set();
        }
        current_ = py::reinterpret_steal<py::object>(text);
        return text;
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
        : array_(array), texts_(array.attr("astype")(py::module_::import("builtins").attr("str"))),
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

py::object compress_str_column(py::object X, const py::object &misslist, const py::object &compress_type) {
    if (PyList_Check(X.ptr())) {
        X = numpy().attr("asarray")(X);
    }
    const std::string kind = py::str(X.attr("dtype").attr("kind"));
    if (kind.size() != 1 || std::string("OSUV").find(kind) == std::string::npos) {
        return X;
    }
    if (!py::isinstance<py::array>(X)) {
        throw py::type_error("compress_str_column expects a numpy array or a list");
    }
    const auto array = py::reinterpret_borrow<py::array>(X);
    if (array.ndim() != 1) {
        throw py::value_error("compress_str_column works on a one-dimensional column, got " +
                              std::to_string(array.ndim()) + " dimensions");
    }
    const bool whitespace = equals_text(compress_type, "string");
    const py::ssize_t n = array.shape(0);
    if (kind == "O" && ObjectColumn::accepts(array)) {
        ObjectCells cells(array, checknull());
        return compress_rows(cells, n, misslist, whitespace);
    }
    if (kind == "U" && has_native_byte_order(array.dtype())) {
        UnicodeCells cells(array);
        return compress_rows(cells, n, misslist, whitespace);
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
