#include "common/distinct.hpp"

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/arrow_texts.hpp"
#include "common/distinct_tables.hpp"
#include "common/markers.hpp"
#include "common/radix_sort.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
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
            radix_sort_low_bytes(group, entries.data() + begin, size, 6, [](const Entry &entry) { return entry.key; });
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
                                                 std::size_t stop) {
    // No Series exists before pandas is loaded, and pandas is not imported
    // to find out.
    if (!is_pandas_instance(values, "Series")) {
        return std::nullopt;
    }
    const py::module_ pandas = module_object("pandas");
    if (!py::type::of(values).is(pandas.attr("Series")) || !numpy.is(module_object("numpy"))) {
        return std::nullopt;
    }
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
            return count_texts(view, stop);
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

std::size_t count_distinct(const py::object &numpy, const py::handle &values, std::size_t stop) {
    if (const auto counted = try_count_arrow_texts(numpy, values, stop)) {
        return *counted;
    }
    py::object converted = numpy.attr("asanyarray")(values);
    // Subclasses (masked arrays, matrices) have their own idea of unique.
    const auto &api = py::detail::npy_api::get();
    if (Py_TYPE(converted.ptr()) == api.PyArray_Type_) {
        const auto native = count_distinct_native(py::reinterpret_borrow<py::array>(converted), stop);
        if (native) {
            return *native;
        }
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
                if (const char *ahead = reinterpret_cast<const char *>(cells->peek(i + kObjectAhead))) {
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead + 63);  // the start of a short text
                }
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
        const py::object empty = import_from("numpy", "empty");
        py::array sorted(empty(n, "O"));
        py::array sorted_counts(empty(n, "int64"));
        // Fresh contiguous arrays; numpy fills the object slots with None.
        auto *slots = static_cast<char *>(sorted.mutable_data());
        auto *count_out = static_cast<std::int64_t *>(sorted_counts.mutable_data());
        for (ssize_t k = 0; k < n; ++k) {
            const auto index = static_cast<std::size_t>(k);
            store_object_cell(slots + k * static_cast<ssize_t>(sizeof(PyObject *)), std::move(held[index]));
            count_out[k] = entries[index].count;
        }
        return TextCounts{std::move(sorted), std::move(sorted_counts), counted};
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
}

}  // namespace kestro
