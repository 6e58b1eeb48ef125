#include "common/distinct.hpp"

#include "common/array/column_view.hpp"
#include "common/markers.hpp"
#include "common/py/errors.hpp"
#include "common/text/text_compare.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestro {
namespace {

using py::ssize_t;

// --- sets ------------------------------------------------------------------

// Open-addressing tables with linear probing, indexed by multiply-shift
// hashing (the top bits of key * 2^64/phi). They start with 16 slots and
// double when they fill up: a quarter full while small, so that probes of a
// low-cardinality column rarely go past the first slot, half full once large.
// A column with few distinct values keeps its whole table in cache. A column
// that outgrows the small sizes has many distinct values: its table then
// grows once, straight to the size that holds as many keys as the column
// has cells (or as the count may reach), instead of doubling again and again.
class Slots {
   protected:
    static constexpr std::size_t kInitial = 16;
    static constexpr std::size_t kSparseUpTo = 4096;

    std::size_t home(std::uint64_t hash) const {
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    static bool full(std::size_t used, std::size_t capacity) {
        return capacity < kSparseUpTo ? used * 4 > capacity : used * 2 > capacity;
    }
    // Called once the table has grown to `capacity` slots (a power of two).
    void resized(std::size_t capacity) {
        mask_ = capacity - 1;
        unsigned bits = 0;
        while ((std::size_t{1} << bits) < capacity) {
            ++bits;
        }
        shift_ = 64 - bits;
    }
    // The capacity after `capacity` for a set that will hold at most `most`
    // keys.
    static std::size_t next_capacity(std::size_t capacity, std::size_t most) {
        if (capacity * 2 < kSparseUpTo) {
            return capacity * 2;
        }
        std::size_t final_size = kSparseUpTo;
        while (final_size < most && final_size < (std::size_t{1} << 40)) {
            final_size *= 2;
        }
        final_size *= 2;  // at most half full
        return std::max(capacity * 2, final_size);
    }

    // Puts the filled entries of `old` into `slots`, the table just
    // resized, each at its first free slot from its home.
    template <typename Table, typename Filled, typename HashOf>
    void reinsert(const Table &old, Table &slots, Filled filled, HashOf hash_of) const {
        for (const auto &entry : old) {
            if (filled(entry)) {
                std::size_t i = home(hash_of(entry));
                while (filled(slots[i])) {
                    i = (i + 1) & mask_;
                }
                slots[i] = entry;
            }
        }
    }

    std::size_t mask_ = kInitial - 1;
    unsigned shift_ = 64 - 4;  // 64 minus log2 of the capacity
};

// Set of 64-bit keys. Empty slots hold a marker value, a NaN bit pattern that
// folded float keys never take and integer columns hardly ever hold; the
// marker itself, when it occurs as a key, is tracked by a flag.
class KeySet : Slots {
   public:
    // `most`: the most keys the set will be given (the cells of the column,
    // or fewer when counting stops early).
    explicit KeySet(std::size_t most) : slots_(kInitial, kEmpty), most_(most) {}

    std::size_t size() const { return used_ + (has_marker_ ? 1 : 0); }

    // Inserts keys[0..n): their slots are fetched into cache together, so the
    // memory latency of a large table is paid once per batch, not per key.
    void insert_batch(const std::uint64_t *keys, std::size_t n) {
        std::size_t homes[kBatch];
        const unsigned shift = shift_;
        for (std::size_t k = 0; k < n; ++k) {
            homes[k] = home(keys[k]);
            __builtin_prefetch(&slots_[homes[k]]);
        }
        for (std::size_t k = 0; k < n; ++k) {
            // A growth within the batch moves every key.
            insert_from(keys[k], shift == shift_ ? homes[k] : home(keys[k]));
        }
    }

    static constexpr std::size_t kBatch = 16;

   private:
    void insert_from(std::uint64_t key, std::size_t i) {
        if (slots_[i] == key && key != kEmpty) {
            return;  // most lookups of a low-cardinality column end here
        }
        if (key == kEmpty) {
            has_marker_ = true;
            return;
        }
        for (;;) {
            const std::uint64_t slot = slots_[i];
            if (slot == key) {
                return;
            }
            if (slot == kEmpty) {
                slots_[i] = key;
                if (full(++used_, slots_.size())) {
                    grow();
                }
                return;
            }
            i = (i + 1) & mask_;
        }
    }

    static constexpr std::uint64_t kEmpty = 0x7ff4c0ffee5eed01ULL;

    void grow() {
        std::vector<std::uint64_t> old(next_capacity(slots_.size(), most_), kEmpty);
        old.swap(slots_);
        resized(slots_.size());
        reinsert(old, slots_, [](std::uint64_t key) { return key != kEmpty; },
                 [](std::uint64_t key) { return key; });
    }

    std::vector<std::uint64_t> slots_;
    std::size_t most_;
    std::size_t used_ = 0;
    bool has_marker_ = false;
};

// Set of exact `str` objects, compared by content. The pointers are borrowed
// from the array, which keeps its cells alive while no Python code runs
// (hashing and comparing exact str runs none).
class TextSet : Slots {
   public:
    TextSet() : slots_(kInitial) {}

    std::size_t size() const { return used_; }

    void insert(PyObject *text) { index_of(text); }

    // The rank of `text` among the distinct texts in order of first insertion,
    // inserting it when it is new.
    std::size_t index_of(PyObject *text) {
        const Py_hash_t hash = checked_value(PyObject_Hash(text));  // cached in the object
        std::size_t i = home(static_cast<std::uint64_t>(hash));
        for (;;) {
            Slot &slot = slots_[i];
            if (!slot.text) {
                const std::size_t index = used_;
                slot = Slot{text, hash, index};
                if (full(++used_, slots_.size())) {
                    grow();
                }
                return index;
            }
            if (slot.text == text || (slot.hash == hash && same_text(slot.text, text))) {
                return slot.index;
            }
            i = (i + 1) & mask_;
        }
    }

   private:
    struct Slot {
        PyObject *text = nullptr;
        Py_hash_t hash = 0;
        std::size_t index = 0;  // rank of first insertion (index_of)
    };

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        resized(slots_.size());
        reinsert(old, slots_, [](const Slot &slot) { return slot.text != nullptr; },
                 [](const Slot &slot) { return static_cast<std::uint64_t>(slot.hash); });
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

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

// Zero-filled storage for the slots of a table. Slots are probed at random:
// a large table (2 MiB or more) is mapped on its own and offered huge
// pages, without which nearly every probe would also miss the processor's
// cache of address translations. T must be valid as all zero bytes.
template <typename T>
class SlotArray {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "slots are copied and released as bytes");

   public:
    explicit SlotArray(std::size_t n) : size_(n) {
        const std::size_t bytes = n * sizeof(T);
#if defined(__linux__)
        if (bytes >= kHugePage) {
            // Over-mapped by a page, so that the slots start on a huge page.
            mapped_bytes_ = bytes + kHugePage;
            void *mapped = mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) {
                throw std::bad_alloc();
            }
            mapped_ = static_cast<char *>(mapped);
            const auto address = reinterpret_cast<std::uintptr_t>(mapped_);
            char *aligned = mapped_ + ((kHugePage - address % kHugePage) % kHugePage);
            madvise(aligned, bytes, MADV_HUGEPAGE);  // advice only: ignored where not offered
            data_ = reinterpret_cast<T *>(aligned);  // zero-filled by the system
            return;
        }
#endif
        owned_.reset(new T[n]());
        data_ = owned_.get();
    }
    SlotArray(const SlotArray &) = delete;
    SlotArray &operator=(const SlotArray &) = delete;
    ~SlotArray() {
#if defined(__linux__)
        if (mapped_) {
            munmap(mapped_, mapped_bytes_);
        }
#endif
    }

    std::size_t size() const { return size_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + size_; }

    void swap(SlotArray &other) noexcept {
        std::swap(size_, other.size_);
        std::swap(data_, other.data_);
        owned_.swap(other.owned_);
        std::swap(mapped_, other.mapped_);
        std::swap(mapped_bytes_, other.mapped_bytes_);
    }

   private:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    std::size_t size_;
    T *data_ = nullptr;
    std::unique_ptr<T[]> owned_;
    char *mapped_ = nullptr;
    std::size_t mapped_bytes_ = 0;
};

// Distinct exact str objects with the number of cells holding each, for
// unique_texts_counted. Each slot keeps the text's hash, its sort key and its
// count, so that most cells are settled in the one line of their slot,
// without reading another text object: texts of at most 8 Latin-1
// characters are equal exactly when their keys and lengths are. The texts
// are borrowed from the array, as in TextSet.
class TextCounter : Slots {
   public:
    struct Slot {
        PyObject *text = nullptr;
        Py_hash_t hash = 0;
        std::uint64_t key = 0;    // text_sort_key
        std::uint64_t shape = 0;  // count << 4 | exact_tag

        std::uint64_t count() const { return shape >> 4; }
        void count_one() { shape += 16; }
    };

    TextCounter() : slots_(kInitial) {}

    std::size_t size() const { return used_; }

    // Asks for the slot of a text of this hash to be loaded.
    void prefetch(Py_hash_t hash) const { __builtin_prefetch(&slots_[home(static_cast<std::uint64_t>(hash))]); }

    // The slot of `text` (whose hash and text_sort_key are given), filled
    // with a count of 0 when the text is new. It stays where it is until the
    // next call.
    Slot &slot_of(PyObject *text, Py_hash_t hash, std::uint64_t key) {
        const std::uint64_t tag = exact_tag(text);
        std::size_t i = home(static_cast<std::uint64_t>(hash));
        for (;;) {
            Slot &slot = slots_[i];
            if (!slot.text) {
                if (full(used_ + 1, slots_.size())) {
                    grow();
                    return slot_of(text, hash, key);
                }
                ++used_;
                slot = Slot{text, hash, key, tag};
                return slot;
            }
            if (slot.text == text) {
                return slot;
            }
            // Both tags set: the lengths decide; otherwise the texts do.
            const std::uint64_t slot_tag = slot.shape & 15;
            if (slot.hash == hash && slot.key == key &&
                (tag != 0 && slot_tag != 0 ? tag == slot_tag : same_text(slot.text, text))) {
                return slot;
            }
            i = (i + 1) & mask_;
        }
    }

    // Calls visit(slot) for each filled slot.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const Slot &slot : slots_) {
            if (slot.text) {
                visit(slot);
            }
        }
    }

   private:
    // 1 + the length of a text of at most 8 Latin-1 characters, which its
    // sort key holds whole; 0 for any other text.
    static std::uint64_t exact_tag(PyObject *text) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
        return PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND && length <= 8 ? static_cast<std::uint64_t>(length) + 1
                                                                          : 0;
    }

    void grow() {
        SlotArray<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        resized(slots_.size());
        reinsert(old, slots_, [](const Slot &slot) { return slot.text != nullptr; },
                 [](const Slot &slot) { return static_cast<std::uint64_t>(slot.hash); });
    }

    SlotArray<Slot> slots_;
    std::size_t used_ = 0;
};

// A distinct text (borrowed) with its sort key and its number of cells.
struct Entry {
    std::uint64_t key;  // text_sort_key(text)
    PyObject *text;
    std::int64_t count;
};

// Sorts first[0, n) by the low `bytes` bytes of their keys, stably, a byte
// at a time from the lowest (skipping a byte every key shares), with
// scratch[0, n) as the other half of each pass.
void radix_sort_low_bytes(Entry *first, Entry *scratch, std::size_t n, unsigned bytes) {
    std::array<std::array<std::size_t, 256>, 8> counts{};
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t key = first[k].key;
        for (unsigned b = 0; b < bytes; ++b) {
            ++counts[b][(key >> (8 * b)) & 0xFF];
        }
    }
    Entry *from = first;
    Entry *to = scratch;
    for (unsigned b = 0; b < bytes; ++b) {
        const unsigned shift = 8 * b;
        std::array<std::size_t, 256> &at = counts[b];
        if (at[(from[0].key >> shift) & 0xFF] == n) {
            continue;
        }
        std::size_t offset = 0;
        for (std::size_t &slot : at) {
            const std::size_t count = slot;
            slot = offset;
            offset += count;
        }
        for (std::size_t k = 0; k < n; ++k) {
            to[at[(from[k].key >> shift) & 0xFF]++] = from[k];
        }
        std::swap(from, to);
    }
    if (from != first) {
        std::copy(from, from + n, first);
    }
}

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
            radix_sort_low_bytes(group, entries.data() + begin, size, 6);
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

// The set's size is compared with `stop` once per this many cells: testing it
// at every cell costs more than the few extra cells a late test reads.
constexpr unsigned kStopCheckEvery = 256;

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
        if (pending == KeySet::kBatch) {
            seen.insert_batch(batch, pending);
            pending = 0;
        }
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
        if (view.size >= kReleaseGilFrom) {
            py::gil_scoped_release unlocked;
            return counter(view, type.swapped, stop);
        }
        return counter(view, type.swapped, stop);
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
}

std::size_t count_distinct(const py::object &numpy, const py::handle &values, std::size_t stop) {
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
        py::object numpy = py::module_::import("numpy");
        py::array sorted = py::array::ensure(numpy.attr("empty")(n, "O"));
        py::array sorted_counts = py::array::ensure(numpy.attr("empty")(n, "int64"));
        if (!sorted || !sorted_counts) {
            throw py::error_already_set();
        }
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
        PyErr_NoMemory();
        throw py::error_already_set();
    }
}

}  // namespace kestro
