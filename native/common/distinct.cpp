#include "common/distinct.hpp"

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/arrow_texts.hpp"
#include "common/distinct_tables.hpp"
#include "common/hash_mix.hpp"
#include "common/markers.hpp"
#include "common/number_cells.hpp"
#include "common/radix_sort.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestro {
namespace {

using py::ssize_t;
using distinct_tables::ByteTextSet;
using distinct_tables::KeySet;
using distinct_tables::TextCounter;
using distinct_tables::TextSet;

// --- text order --------------------------------------------------------------

// Whether exact str a sorts before exact str b in code-point order (Python's
// `a < b`). Comparing exact str runs no Python code and cannot fail; texts
// stored one byte per character (Latin-1) compare as bytes.
bool text_less(PyObject *a, PyObject *b) {
    if (PyUnicode_KIND(a) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(b) == PyUnicode_1BYTE_KIND) {
        const Py_ssize_t la = PyUnicode_GET_LENGTH(a);
        const Py_ssize_t lb = PyUnicode_GET_LENGTH(b);
        const int order = std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(std::min(la, lb)));
        return order != 0 ? order < 0 : la < lb;
    }
    return PyUnicode_Compare(a, b) < 0;
}

// A 64-bit key of an exact str whose order agrees with code-point order:
// key(a) < key(b) implies a < b, and a < b implies key(a) <= key(b). It holds
// the first 8 characters one byte each, the first in the top byte, zeros
// past the end of a shorter text. A character above U+00FF, which no byte
// holds, sets its byte and all that follow to 0xFF: such a text keys at least
// as high as any text sharing the characters before it, as it sorts. Equal
// keys say nothing; those texts are compared in full.
std::uint64_t text_sort_key(PyObject *text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const unsigned kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    if (kind == PyUnicode_1BYTE_KIND) {
        unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(bytes, data, static_cast<std::size_t>(std::min<Py_ssize_t>(length, 8)));
        std::uint64_t key = 0;
        for (unsigned char byte : bytes) {
            key = key << 8 | byte;
        }
        return key;
    }
    std::uint64_t key = 0;
    const Py_ssize_t n = std::min<Py_ssize_t>(length, 8);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        const unsigned shift = static_cast<unsigned>(56 - 8 * i);
        if (c > 0xFF) {
            return key | (~std::uint64_t{0} >> (8 * i));
        }
        key |= std::uint64_t{c} << shift;
    }
    return key;
}

// A distinct text (borrowed) with its sort key and its number of cells.
struct Entry {
    std::uint64_t key;  // text_sort_key(text)
    PyObject *text;
    std::int64_t count;
};

// Sorts distinct texts into code-point order: by key first, with a radix
// sort, which takes no branch on the data: one pass spreads the entries by
// the top 16 bits of their keys, then each such group, now small enough to
// stay in cache, is sorted by the other 6 bytes. Each run of equal keys is
// then sorted by the texts themselves. The texts are distinct, so the order
// is the one any sort by text_less gives.
void sort_entries(std::vector<Entry> &entries) {
    const std::size_t n = entries.size();
    const auto less = [](const Entry &x, const Entry &y) {
        return x.key != y.key ? x.key < y.key : text_less(x.text, y.text);
    };
    if (n < 1024) {
        std::sort(entries.begin(), entries.end(), less);
        return;
    }
    constexpr unsigned kTopBits = 16;
    constexpr std::size_t kGroups = std::size_t{1} << kTopBits;
    std::vector<std::size_t> starts(kGroups + 1, 0);
    for (const Entry &entry : entries) {
        ++starts[(entry.key >> (64 - kTopBits)) + 1];
    }
    for (std::size_t g = 0; g < kGroups; ++g) {
        starts[g + 1] += starts[g];
    }
    std::vector<Entry> sorted(n);
    {
        std::vector<std::size_t> at(starts.begin(), starts.end() - 1);
        for (const Entry &entry : entries) {
            sorted[at[entry.key >> (64 - kTopBits)]++] = entry;
        }
    }
    for (std::size_t g = 0; g < kGroups; ++g) {
        const std::size_t begin = starts[g];
        const std::size_t size = starts[g + 1] - begin;
        if (size < 2) {
            continue;
        }
        Entry *group = sorted.data() + begin;
        if (size < 64) {
            std::sort(group, group + size, less);
        } else {
            radix_sort<8, 48>(group, entries.data() + begin, size, [](const Entry &entry) { return entry.key; });
        }
    }
    entries.swap(sorted);
    for (std::size_t k = 0; k < n;) {
        std::size_t end = k + 1;
        while (end < n && entries[end].key == entries[k].key) {
            ++end;
        }
        if (end - k > 1) {
            std::sort(entries.begin() + static_cast<std::ptrdiff_t>(k),
                      entries.begin() + static_cast<std::ptrdiff_t>(end), less);
        }
        k = end;
    }
}

// --- counters per dtype ---------------------------------------------------------

std::size_t count_bools(const ArrayView &a, bool /*swapped*/, std::size_t stop) {
    bool seen[2] = {false, false};
    std::size_t count = 0;
    // numpy treats any nonzero byte of a bool array as True.
    for_each_cell<1>(a, [&](const char *cell) {
        const bool value = *cell != 0;
        if (!seen[value]) {
            seen[value] = true;
            ++count;
        }
        return count < stop && count < 2;
    });
    return count;
}

// 1- and 2-byte integers: one bit per possible value.
template <typename U>
std::size_t count_small_ints(const ArrayView &a, bool swapped, std::size_t stop) {
    constexpr std::size_t kValues = std::size_t{1} << (8 * sizeof(U));
    std::vector<std::uint64_t> seen((kValues + 63) / 64, 0);
    std::size_t count = 0;
    for_each_cell<sizeof(U)>(a, [&](const char *cell) {
        const U value = read_cell<U>(cell, swapped);
        std::uint64_t &word = seen[value >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (value & 63);
        if (!(word & bit)) {
            word |= bit;
            ++count;
        }
        return count < stop && count < kValues;
    });
    return count;
}

// The set's size is compared with `stop` once per this many batches of
// KeySet::kBatch cells: testing it at every cell costs more than the few
// extra cells a late test reads.
constexpr unsigned kStopCheckEvery = 16;

// Wider integers by their bit pattern, which is one-to-one with the value.
// Counts the distinct keys `key_of(cell)` gives over the cells, in batches
// of KeySet::kBatch, until `stop` are seen.
template <std::size_t ItemSize, typename KeyOf>
std::size_t count_keys(const ArrayView &a, std::size_t stop, KeyOf key_of) {
    KeySet seen(std::min(static_cast<std::size_t>(a.size), stop));
    std::uint64_t batch[KeySet::kBatch];
    std::size_t pending = 0;
    unsigned until_check = kStopCheckEvery;
    for_each_cell<ItemSize>(a, [&](const char *cell) {
        batch[pending++] = key_of(cell);
        if (pending != KeySet::kBatch) {
            return true;
        }
        seen.insert_batch(batch, KeySet::kBatch);
        pending = 0;
        if (--until_check) {
            return true;
        }
        until_check = kStopCheckEvery;
        return seen.size() < stop;
    });
    seen.insert_batch(batch, pending);
    return std::min(seen.size(), stop);
}

template <typename U>
std::size_t count_wide_ints(const ArrayView &a, bool swapped, std::size_t stop) {
    return count_keys<sizeof(U)>(a, stop, [swapped](const char *cell) -> std::uint64_t {
        return read_cell<U>(cell, swapped);
    });
}

// Floats by the bit pattern of their double value, after folding every NaN
// into one quiet NaN and -0.0 into 0.0, as numpy.unique does.
inline std::uint64_t float_key(double value) {
    if (std::isnan(value)) {
        return 0x7ff8000000000000ULL;
    }
    if (value == 0.0) {
        return 0;
    }
    return load_cell<std::uint64_t>(reinterpret_cast<const char *>(&value));
}

template <typename F>
std::size_t count_floats(const ArrayView &a, bool swapped, std::size_t stop) {
    return count_keys<sizeof(F)>(a, stop, [swapped](const char *cell) {
        return float_key(static_cast<double>(read_cell<F>(cell, swapped)));
    });
}

// Object arrays: natively only when every cell is an exact str. Every cell is
// checked, even after `stop` values have been counted, so a mixed array goes
// to numpy.unique whole and fails or succeeds there exactly as it would
// without this path.
std::optional<std::size_t> count_texts(const ArrayView &a, std::size_t stop) {
    TextSet seen;
    PyObject *last = nullptr;
    bool all_text = true;
    for_each_cell<sizeof(PyObject *)>(a, [&](const char *cell) {
        PyObject *object = peek_object_cell(cell);
        all_text = object != nullptr && PyUnicode_CheckExact(object);
        if (all_text && object != last && seen.size() < stop) {
            seen.insert(object);
            last = object;
        }
        return all_text;
    });
    if (!all_text) {
        return std::nullopt;
    }
    return seen.size();
}

// --- object arrays of Python numbers --------------------------------------------
//
// numpy.unique counts an object array by sorting it with Python's `<` and
// parting the neighbours that differ under `!=`. Exact bool, int and float
// cells, NaN aside, are ordered by their exact values whatever their types,
// so it counts their distinct values: 1, 1.0 and True are one value; 0, 0.0,
// -0.0 and False another; 2**53 + 1 and 2.0**53 two. They are counted here by
// value (NumberKey, common/number_cells.hpp): the values a double holds in one
// set, by the bits of that double; the ints no double holds in another, by
// their own bits. No value of one set equals a value of the other.
//
// NaN, and pd.NA, which numpy.unique is handed as NaN, is neither below,
// above nor equal to anything: beside numbers, the count depends on where
// the sort leaves it, so such an array is not counted here. A column of NaN
// cells alone has as many values as cells, wherever the sort leaves them.
// None and NaT beside other cells make numpy.unique raise; ints beyond int64,
// subclasses and other objects need Python. The array is then not counted
// here either.

// A KeySet fed in batches of KeySet::kBatch keys.
class BatchedKeys {
   public:
    explicit BatchedKeys(std::size_t most) : set_(most) {}

    void add(std::uint64_t key) {
        batch_[pending_++] = key;
        if (pending_ == KeySet::kBatch) {
            flush();
        }
    }
    void flush() {
        set_.insert_batch(batch_, pending_);
        pending_ = 0;
    }
    // The keys inserted so far (up to the last flush).
    std::size_t size() const { return set_.size(); }
    // Whether no key was given.
    bool empty() const { return set_.size() == 0 && pending_ == 0; }

   private:
    KeySet set_;
    std::uint64_t batch_[KeySet::kBatch];
    std::size_t pending_ = 0;
};

class NumberCounter {
   public:
    NumberCounter(std::size_t most, std::size_t stop) : doubles_(most), wide_(most), stop_(stop) {}

    // Takes the object of one cell; false when the array is not counted here.
    bool add(PyObject *cell) {
        if (cell == nullptr) {
            return false;
        }
        PyObject *&recent = recent_[address_slot(cell, kRecentBits)];
        if (cell == recent) {
            return true;  // a number counted already
        }
        const NumberCell number = reader_.read(cell);
        switch (number.kind) {
            case NumberCellKind::kBool:
            case NumberCellKind::kInt:
                add_key(NumberKey::of_int(number.integer));
                break;
            case NumberCellKind::kFloat:
                if (std::isnan(number.real)) {
                    return add_not_a_number();
                }
                add_key(NumberKey::of_double(number.real));
                break;
            case NumberCellKind::kPandasNA:
                return add_not_a_number();
            default:
                return false;
        }
        recent = cell;
        return not_a_number_ == 0;
    }

    // After the last cell: the distinct values, at most `stop`.
    std::size_t count() {
        if (not_a_number_ != 0) {
            return std::min(not_a_number_, stop_);
        }
        doubles_.flush();
        wide_.flush();
        return std::min(doubles_.size() + wide_.size(), stop_);
    }

   private:
    void add_key(const NumberKey &key) {
        if (counting()) {
            (key.wide ? wide_ : doubles_).add(key.bits);
        }
    }

    bool add_not_a_number() {
        ++not_a_number_;
        return doubles_.empty() && wide_.empty();  // no number before it
    }

    // Whether values are still counted: once `stop` are seen (as of the
    // last batch), the cells are only read to learn whether the array is
    // counted here at all.
    bool counting() {
        if (++until_check_ == KeySet::kBatch) {
            until_check_ = 0;
            full_ = doubles_.size() + wide_.size() >= stop_;
        }
        return !full_;
    }

    BatchedKeys doubles_;  // the values a double holds, by its bits
    BatchedKeys wide_;     // the ints no double holds, by their bits
    std::size_t stop_;
    NumberCellReader reader_;
    // The objects of numbers counted already, by their address: a column
    // holds the same few objects again and again (small ints are the
    // interpreter's own). The objects stay alive while the loop runs no
    // Python code.
    static constexpr unsigned kRecentBits = 6;
    std::array<PyObject *, std::size_t{1} << kRecentBits> recent_{};
    std::size_t not_a_number_ = 0;
    std::size_t until_check_ = 0;
    bool full_ = false;
};

// Object arrays whose cells are all exact bool, int within int64 and float
// (see above). Every cell is read, even after `stop` values are counted, so
// an array that cannot be counted here goes to numpy.unique whole.
std::optional<std::size_t> count_numbers(const ArrayView &a, std::size_t stop) {
    NumberCounter counter(std::min(static_cast<std::size_t>(a.size), stop), stop);
    bool readable = true;
    for_each_cell<sizeof(PyObject *)>(a, [&](const char *cell) {
        readable = counter.add(peek_object_cell(cell));
        return readable;
    });
    if (!readable) {
        return std::nullopt;
    }
    return counter.count();
}

// The counter for a numeric cell type, or nullptr when there is none.
using NumericCounter = std::size_t (*)(const ArrayView &, bool, std::size_t);

NumericCounter numeric_counter(const CellType &type) {
    switch (type.family) {
        case CellFamily::Bool:
            return &count_bools;
        case CellFamily::Signed:
        case CellFamily::Unsigned:
            // Signed values are counted by their unsigned bit pattern.
            switch (type.itemsize) {
                case 1: return &count_small_ints<std::uint8_t>;
                case 2: return &count_small_ints<std::uint16_t>;
                case 4: return &count_wide_ints<std::uint32_t>;
                default: return &count_wide_ints<std::uint64_t>;
            }
        case CellFamily::Float:
            switch (type.itemsize) {
                case 4: return &count_floats<float>;
                case 8: return &count_floats<double>;
                default: return nullptr;  // float16 and long double go to numpy
            }
        default:
            return nullptr;
    }
}

// --- text columns stored by pyarrow ----------------------------------------------

// The distinct texts of `values`, at most `stop`, counted from its Arrow
// buffers, when `values` is a pandas Series whose texts pyarrow stores with
// no cell missing and `numpy` is numpy itself: numpy's asanyarray would then
// make an object array of exactly those texts, one new str per cell, and
// count_texts would count them by content, as the bytes are counted here.
// Nothing otherwise, and the caller takes that route: other objects, a
// subclass of Series (which may convert itself differently), missing cells
// (NaN or pd.NA after the conversion, where numpy.unique raises), texts that
// are not valid UTF-8 or offsets outside the bytes (the conversion reports
// them).
std::optional<std::size_t> try_count_arrow_texts(const py::object &numpy, const py::handle &values,
                                                 std::size_t stop, bool general_paths_forced) {
    // No Series exists before pandas is loaded, and pandas is not imported
    // to find out.
    if (general_paths_forced || !is_exact_pandas(values, "Series") ||
        !numpy.is(module_object("numpy"))) {
        return std::nullopt;
    }
    const py::module_ pandas = module_object("pandas");
    const auto texts = ArrowTexts::of(pandas, py::reinterpret_borrow<py::object>(values), "count_distinct",
                                      ArrowTexts::BadOffsets::kDecline);
    if (!texts) {
        return std::nullopt;
    }
    if (stop == 0) {
        return 0;
    }
    try {
        const ssize_t n = texts->size();
        WithoutGilFrom released(n);
        ByteTextSet seen;
        for (ssize_t i = 0; i < n && seen.size() < stop; ++i) {
            const std::string_view text = texts->text(i);
            seen.insert(text.data(), text.size());
        }
        return std::min(seen.size(), stop);
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
}

// --- category columns ------------------------------------------------------------

// The Categorical of `values` when it is a pandas Series of category dtype,
// or a DataFrame of one such column (exact types: a subclass may convert
// itself differently); nothing otherwise.
std::optional<py::object> categorical_of(const py::module_ &pandas, const py::handle &values) {
    py::object column;
    if (is_exact_pandas(values, "Series")) {
        column = py::reinterpret_borrow<py::object>(values);
    } else if (is_exact_pandas(values, "DataFrame") && py::len(values.attr("columns")) == 1) {
        column = values.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    } else {
        return std::nullopt;
    }
    if (!py::isinstance(column.attr("dtype"), pandas.attr("CategoricalDtype"))) {
        return std::nullopt;
    }
    py::object categorical = column.attr("array");
    if (!is_exact_pandas(categorical, "Categorical")) {
        return std::nullopt;
    }
    return categorical;
}

// Which codes of a category column are in use, in ascending order, -1 (a
// missing cell) first when there is one. Codes are signed integers from -1
// up to the number of categories; anything else gives nothing.
template <typename Code>
std::optional<std::vector<std::int64_t>> codes_in_use(const ArrayView &codes, std::int64_t categories) {
    using Unsigned = std::make_unsigned_t<Code>;
    // Codes of 1 and 2 bytes mark a table of every possible code, with no
    // test in the loop; wider ones are tested against the range first.
    constexpr bool kWhole = sizeof(Code) <= 2;
    if (categories - 1 > std::numeric_limits<Code>::max()) {
        return std::nullopt;  // pandas widens the codes before this
    }
    const std::size_t marks = kWhole ? std::size_t{1} << (8 * sizeof(Code)) : static_cast<std::size_t>(categories) + 1;
    std::vector<unsigned char> used(marks, 0);
    bool in_range = true;
    {
        WithoutGilFrom released(codes.size);
        for_each_cell<sizeof(Code)>(codes, [&](const char *cell) {
            const Code code = load_cell<Code>(cell);
            if (kWhole) {
                used[static_cast<Unsigned>(code)] = 1;
                return true;
            }
            in_range = code >= -1 && code < categories;
            if (in_range) {
                used[static_cast<std::size_t>(code + 1)] = 1;
            }
            return in_range;
        });
    }
    if (!in_range) {
        return std::nullopt;
    }
    std::vector<std::int64_t> in_use;
    for (std::int64_t code = -1; code < categories; ++code) {
        const std::size_t mark =
            kWhole ? static_cast<Unsigned>(static_cast<Code>(code)) : static_cast<std::size_t>(code + 1);
        if (mark < marks && used[mark]) {
            in_use.push_back(code);
        }
    }
    if (kWhole) {
        // Every code marked must lie in the range read above.
        const std::size_t marked = static_cast<std::size_t>(std::count(used.begin(), used.end(), 1));
        if (marked != in_use.size()) {
            return std::nullopt;
        }
    }
    return in_use;
}

std::optional<std::vector<std::int64_t>> codes_in_use(const py::array &codes, std::int64_t categories) {
    const CellType type = classify_dtype(codes.dtype());
    if (type.family != CellFamily::Signed || type.swapped) {
        return std::nullopt;
    }
    const ArrayView view(codes);
    switch (type.itemsize) {
        case 1: return codes_in_use<std::int8_t>(view, categories);
        case 2: return codes_in_use<std::int16_t>(view, categories);
        case 4: return codes_in_use<std::int32_t>(view, categories);
        default: return codes_in_use<std::int64_t>(view, categories);
    }
}

// The values of the categories whose codes are `in_use` (ascending, -1 for
// a missing cell) in a Categorical of `dtype`, as numpy's asanyarray makes
// them (pandas' own conversion of a Categorical); nothing when that is not an
// array whose buffer may be read (may_read_buffer) or fails (the column's own
// conversion then meets the same failure and reports it).
std::optional<py::array> values_in_use(const py::object &numpy, const py::module_ &pandas,
                                       const py::object &dtype, const std::vector<std::int64_t> &in_use) {
    py::array_t<std::int64_t> codes(static_cast<py::ssize_t>(in_use.size()));
    std::copy(in_use.begin(), in_use.end(), codes.mutable_data());
    py::object converted;
    try {
        const py::object few = pandas.attr("Categorical").attr("from_codes")(codes, py::arg("dtype") = dtype);
        converted = numpy.attr("asanyarray")(few);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return std::nullopt;
    }
    if (!may_read_buffer(converted)) {
        return std::nullopt;
    }
    return py::reinterpret_steal<py::array>(converted.release());
}

// The distinct values of `values`, at most `stop`, counted from its codes,
// when `values` is a category column (categorical_of) and `numpy` is numpy
// itself. numpy's asanyarray would hand over the category of every cell (a
// new str per cell, for texts), NaN where the code is -1 (missing). Here
// each category in use is converted once, with one missing cell if the
// column has any, and those values are counted natively: the column's
// values, of the same dtype, whose count does not depend on how often each
// occurs. Nothing when they are not counted natively, or when a missing cell
// is not a float NaN (an object NaN beside other objects, whose count
// depends on numpy's sort, or which it cannot order): the caller then takes
// the column's own route, which answers or fails as before.
std::optional<std::size_t> try_count_categories(const py::object &numpy, const py::handle &values,
                                                std::size_t stop, bool general_paths_forced) {
    if (general_paths_forced ||
        (!is_pandas_instance(values, "Series") && !is_pandas_instance(values, "DataFrame"))) {
        return std::nullopt;
    }
    const py::module_ pandas = module_object("pandas");
    if (!numpy.is(module_object("numpy"))) {
        return std::nullopt;
    }
    const auto categorical = categorical_of(pandas, values);
    if (!categorical) {
        return std::nullopt;
    }
    const py::object dtype = categorical->attr("dtype");
    const py::object codes = categorical->attr("codes");
    if (!py::isinstance<py::array>(codes)) {
        return std::nullopt;
    }
    const auto categories = static_cast<std::int64_t>(py::len(dtype.attr("categories")));
    const auto in_use = codes_in_use(py::reinterpret_borrow<py::array>(codes), categories);
    if (!in_use) {
        return std::nullopt;
    }
    const auto converted = values_in_use(numpy, pandas, dtype, *in_use);
    const bool missing = !in_use->empty() && in_use->front() == -1;
    if (!converted || (missing && converted->dtype().kind() != 'f')) {
        return std::nullopt;
    }
    return count_distinct_native(*converted, stop);
}

// The native count of `converted` (numpy's asanyarray of the caller's
// values), when its buffer may be read (may_read_buffer: masked arrays and
// matrices have their own idea of unique) and its dtype is counted natively.
std::optional<std::size_t> try_count_native(const py::object &converted, std::size_t stop,
                                            bool general_paths_forced) {
    if (general_paths_forced || !may_read_buffer(converted)) {
        return std::nullopt;
    }
    return count_distinct_native(py::reinterpret_borrow<py::array>(converted), stop);
}

}  // namespace

std::optional<std::size_t> count_distinct_native(const py::array &values, std::size_t stop) {
    const CellType type = classify_dtype(values.dtype());
    if (!type.readable()) {
        return std::nullopt;
    }
    if (stop == 0) {
        return 0;
    }
    try {
        const ArrayView view(values);
        if (type.family == CellFamily::Object) {
            if (const auto texts = count_texts(view, stop)) {
                return texts;
            }
            return count_numbers(view, stop);
        }
        NumericCounter counter = numeric_counter(type);
        if (!counter) {
            return std::nullopt;
        }
        WithoutGilFrom released(view.size);
        return counter(view, type.swapped, stop);
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
}

std::size_t count_distinct(const py::object &numpy, const py::handle &values, std::size_t stop,
                           bool general_paths_forced) {
    if (const auto counted = try_count_arrow_texts(numpy, values, stop, general_paths_forced)) {
        return *counted;
    }
    if (const auto counted = try_count_categories(numpy, values, stop, general_paths_forced)) {
        return *counted;
    }
    py::object converted = numpy.attr("asanyarray")(values);
    if (const auto counted = try_count_native(converted, stop, general_paths_forced)) {
        return *counted;
    }
    // pd.NA has neither an order nor a truth value, so numpy.unique cannot
    // sort it: it is counted as the NaN it stands for.
    if (auto nan_copy = missing_as_nan(converted, MissingAsNaN::kPandasNA)) {
        converted = std::move(*nan_copy);
    }
    const std::size_t count = py::len(numpy.attr("unique")(converted));
    return std::min(count, stop);
}

std::optional<TextCounts> unique_texts_counted(const py::array &values, const unsigned char *skip) {
    const auto cells = object_column(values);
    if (!cells) {
        return std::nullopt;
    }
    try {
        TextCounter seen;
        const ssize_t size = cells->size;
        // Cells are read in order, their objects in whatever order they lie
        // in memory: each object is asked for a few cells ahead, and once
        // it has come (its hash is cached in it), so is its slot.
        constexpr ssize_t kObjectAhead = 64;
        constexpr ssize_t kSlotAhead = 24;
        PyObject *last = nullptr;
        TextCounter::Slot *last_slot = nullptr;
        std::int64_t counted = 0;
        for (ssize_t i = 0; i < size; ++i) {
            if (i + kObjectAhead < size) {
                prefetch_text_object(cells->peek(i + kObjectAhead));
            }
            if (i + kSlotAhead < size) {
                PyObject *ahead = cells->peek(i + kSlotAhead);
                if (ahead != nullptr && PyUnicode_CheckExact(ahead)) {
                    const Py_hash_t hash = reinterpret_cast<PyASCIIObject *>(ahead)->hash;
                    if (hash != -1) {
                        seen.prefetch(hash);
                    }
                }
            }
            if (skip && skip[i]) {
                continue;
            }
            PyObject *object = cells->peek(i);
            if (object == nullptr || !PyUnicode_CheckExact(object)) {
                return std::nullopt;
            }
            ++counted;
            if (object != last) {
                const Py_hash_t hash = checked_value(PyObject_Hash(object));  // cached in the object
                last_slot = &seen.slot_of(object, hash, text_sort_key(object));
                last = object;
            }
            last_slot->count_one();
        }
        // Code-point order, as sorting Python texts gives. The keys decide
        // most comparisons without reading the texts; equal keys (texts that
        // share their first 8 characters, or that differ only past a
        // character above U+00FF) are compared in full. The texts are still
        // borrowed: sorting them runs no Python code.
        const std::size_t distinct = seen.size();
        std::vector<Entry> entries;
        entries.reserve(distinct);
        seen.for_each([&entries](const TextCounter::Slot &slot) {
            entries.push_back(Entry{slot.key, slot.text, static_cast<std::int64_t>(slot.count())});
        });
        sort_entries(entries);
        // The calls into numpy below run Python code, so each distinct text
        // is held from here on, until it is handed to the result.
        constexpr std::size_t kHoldAhead = 16;
        std::vector<py::object> held(distinct);
        for (std::size_t k = 0; k < distinct; ++k) {
            if (k + kHoldAhead < distinct) {
                __builtin_prefetch(entries[k + kHoldAhead].text, 1);
            }
            held[k] = py::reinterpret_borrow<py::object>(entries[k].text);
        }
        const auto n = static_cast<ssize_t>(entries.size());
        py::array sorted = new_object_array(n, [&](ssize_t k) { return std::move(held[static_cast<std::size_t>(k)]); });
        py::array_t<std::int64_t> sorted_counts(n);
        std::int64_t *count_out = sorted_counts.mutable_data();
        for (ssize_t k = 0; k < n; ++k) {
            count_out[k] = entries[static_cast<std::size_t>(k)].count;
        }
        return TextCounts{std::move(sorted), std::move(sorted_counts), counted};
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
}

}  // namespace kestro
