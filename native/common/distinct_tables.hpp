// The open-addressing tables of the distinct-value kernels (distinct.cpp):
// sets of 64-bit keys, of exact str objects and of UTF-8 byte strings, and
// the counting table of unique_texts_counted with its storage. Linear
// probing; a key's home slot is the top bits of the one hash mix
// (hash_mix.hpp).
//
// The str tables borrow their texts: the caller keeps the objects alive and
// runs no Python code while a table holds them (hashing and comparing exact
// str runs none).
#pragma once

#include <pybind11/pybind11.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/hash_mix.hpp"
#include "common/py/errors.hpp"
#include "common/text/byte_words.hpp"
#include "common/text/text_compare.hpp"

namespace kestro::distinct_tables {

// --- sets ------------------------------------------------------------------

// What the tables share. A key's home slot is the top log2(capacity) bits
// of its mix (top_slot). The tables start with 16 slots and double when
// they fill up: a quarter full while small, so that probes of a
// low-cardinality column rarely go past the first slot, half full once large.
// A column with few distinct values keeps its whole table in cache. A column
// that outgrows the small sizes has many distinct values: its table then
// grows once, straight to the size that holds as many keys as the column
// has cells (or as the count may reach), instead of doubling again and again.
class Slots {
   protected:
    static constexpr std::size_t kInitial = 16;
    static constexpr std::size_t kSparseUpTo = 4096;

    std::size_t home(std::uint64_t hash) const { return top_slot(hash, bits_); }
    static bool full(std::size_t used, std::size_t capacity) {
        return capacity < kSparseUpTo ? used * 4 > capacity : used * 2 > capacity;
    }
    // full() for a table whose lookups are settled in the slot itself
    // (ByteTextSet): an eighth full below 1024 slots, so that nearly every
    // key of a low-cardinality column sits in its home slot. A key one slot
    // further costs a mispredicted branch on its rows of a shuffled column,
    // more than the lookup itself.
    static bool roomy_full(std::size_t used, std::size_t capacity) {
        return capacity < 1024 ? used * 8 > capacity : full(used, capacity);
    }
    // Called once the table has grown to `capacity` slots (a power of two).
    void resized(std::size_t capacity) {
        mask_ = capacity - 1;
        unsigned bits = 0;
        while ((std::size_t{1} << bits) < capacity) {
            ++bits;
        }
        bits_ = bits;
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
    unsigned bits_ = 4;  // log2 of the capacity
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
        const unsigned bits = bits_;
        for (std::size_t k = 0; k < n; ++k) {
            homes[k] = home(keys[k]);
            __builtin_prefetch(&slots_[homes[k]]);
        }
        for (std::size_t k = 0; k < n; ++k) {
            // A growth within the batch moves every key.
            insert_from(keys[k], bits == bits_ ? homes[k] : home(keys[k]));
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

// Set of byte strings (the UTF-8 texts of an Arrow column), compared by
// content. The bytes are borrowed: they stay where they are while the set
// lives. Each text is held in one of three tables by its length, and is
// compared with the texts of its table only.
//
// A text of at most 8 bytes is held whole in one word (its first and last 4
// bytes, which overlap below 8) beside its length (ShortTexts): such texts,
// the labels of many columns, are compared without reading their bytes
// again.
//
// A longer text is found by its probe: its length and three words of its
// bytes, the first 8, the 8 in the middle and the last 8, which overlap
// below 24 (LongTexts). The probe holds a text of up to 24 bytes whole, so
// such texts too are compared in their slot, without hashing their bytes. A
// text of more than 24 bytes is compared in full when its probe matches.
// Texts longer than 24 bytes that share one probe would all crowd around
// one slot: once a second text with a probe already held arrives, the texts
// of that probe are kept by their text_hash (text/byte_words.hpp) instead
// (HashedTexts). So a column that repeats its texts hashes the bytes of a
// long text once per distinct probe, not once per row.
class ByteTextSet {
   public:
    std::size_t size() const { return short_.size() + long_.size(); }

    // Inserts the `size` bytes at `data`. Inlined into the caller's loop
    // over a column, where a call per row would cost as much as the lookup.
    [[gnu::always_inline]] void insert(const char *data, std::size_t size) {
        if (size <= 8) {
            short_.insert(data, size);
        } else {
            long_.insert(data, size);
        }
    }

   private:
    class ShortTexts : Slots {
       public:
        ShortTexts() : slots_(kInitial) {}

        std::size_t size() const { return used_; }

        [[gnu::always_inline]] void insert(const char *p, std::size_t n) {
            const std::uint64_t word = short_text_word(p, n);
            const std::uint64_t shape = n + 1;  // 0 marks an empty slot
            std::size_t i = home(word ^ (shape << 56));
            for (;;) {
                Slot &slot = slots_[i];
                if (slot.shape == 0) {
                    slot = Slot{word, shape};
                    if (full(++used_, slots_.size())) {
                        grow();
                    }
                    return;
                }
                if (slot.word == word && slot.shape == shape) {
                    return;
                }
                i = (i + 1) & mask_;
            }
        }

       private:
        struct Slot {
            std::uint64_t word = 0;   // the text itself
            std::uint64_t shape = 0;  // its size + 1; 0 for an empty slot
        };

        void grow() {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            resized(slots_.size());
            reinsert(old, slots_, [](const Slot &slot) { return slot.shape != 0; },
                     [](const Slot &slot) { return slot.word ^ (slot.shape << 56); });
        }

        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };

    // Texts of more than kHeld bytes that share their probe with another
    // text, found by their text_hash and compared in full.
    class HashedTexts : Slots {
       public:
        HashedTexts() : slots_(kInitial) {}

        std::size_t size() const { return used_; }

        // Whether the text is new.
        bool insert(const char *data, std::size_t size) {
            const std::uint64_t hash = text_hash(data, size);
            std::size_t i = home(hash);
            for (;;) {
                Slot &slot = slots_[i];
                if (slot.data == nullptr) {
                    slot = Slot{hash, size, data};
                    if (full(++used_, slots_.size())) {
                        grow();
                    }
                    return true;
                }
                if (slot.hash == hash && slot.size == size && same_bytes(slot.data, data, size)) {
                    return false;
                }
                i = (i + 1) & mask_;
            }
        }

       private:
        struct Slot {
            std::uint64_t hash = 0;
            std::size_t size = 0;
            const char *data = nullptr;  // null for an empty slot
        };

        void grow() {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            resized(slots_.size());
            reinsert(old, slots_, [](const Slot &slot) { return slot.data != nullptr; },
                     [](const Slot &slot) { return slot.hash; });
        }

        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };

    class LongTexts : Slots {
       public:
        LongTexts() : slots_(kInitial) {}

        std::size_t size() const { return distinct_; }

        [[gnu::always_inline]] void insert(const char *data, std::size_t size) {
            const Probe probe = probe_of(data, size);
            std::size_t i = home(hash_of(probe));
            for (;;) {
                Slot &slot = slots_[i];
                if (slot.probe.shape == 0) {
                    slot = Slot{probe, data};
                    ++distinct_;
                    if (roomy_full(++used_, slots_.size())) {
                        grow();
                    }
                    return;
                }
                if (slot.probe.same(probe)) {
                    if (size > kHeld) {
                        insert_held_apart(slot, data, size);
                    }
                    return;
                }
                i = (i + 1) & mask_;
            }
        }

       private:
        // Texts of up to this many bytes are held whole by their probe.
        static constexpr std::size_t kHeld = 24;
        // Set in a slot's shape once the texts of its probe are in hashed_.
        static constexpr std::uint64_t kShared = std::uint64_t{1} << 63;

        struct Probe {
            std::uint64_t first = 0;
            std::uint64_t middle = 0;
            std::uint64_t last = 0;
            std::uint64_t shape = 0;  // the text's size + 1, 0 for an empty slot; and kShared

            bool same(const Probe &other) const {
                return first == other.first && middle == other.middle && last == other.last &&
                       (shape & ~kShared) == other.shape;
            }
        };

        struct Slot {
            Probe probe;
            const char *data = nullptr;
        };

        // The probe of the n > 8 bytes at p, read without going past them.
        static Probe probe_of(const char *p, std::size_t n) {
            Probe probe;
            std::memcpy(&probe.first, p, 8);
            std::memcpy(&probe.middle, p + (n - 8) / 2, 8);
            std::memcpy(&probe.last, p + n - 8, 8);
            probe.shape = n + 1;
            return probe;
        }

        static std::uint64_t hash_of(const Probe &probe) {
            return probe.first ^ mix_bits(probe.last ^ mix_bits(probe.middle)) ^ ((probe.shape & ~kShared) << 56);
        }

        // A text of more than kHeld bytes whose probe `slot` holds: the same
        // text when they agree in full, otherwise the probe's texts go to
        // hashed_ from now on. Kept out of the loop that inserts the
        // shorter texts, whose code it would otherwise spread.
        [[gnu::noinline]] void insert_held_apart(Slot &slot, const char *data, std::size_t size) {
            if (!(slot.probe.shape & kShared)) {
                if (same_bytes(slot.data, data, size)) {
                    return;
                }
                slot.probe.shape |= kShared;
                hashed_.insert(slot.data, size);  // counted already
            }
            if (hashed_.insert(data, size)) {
                ++distinct_;
            }
        }

        void grow() {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            resized(slots_.size());
            reinsert(old, slots_, [](const Slot &slot) { return slot.probe.shape != 0; },
                     [](const Slot &slot) { return hash_of(slot.probe); });
        }

        std::vector<Slot> slots_;
        std::size_t used_ = 0;      // filled slots
        std::size_t distinct_ = 0;  // distinct texts, in the slots or in hashed_
        HashedTexts hashed_;
    };

    ShortTexts short_;
    LongTexts long_;
};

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
// unique_texts_counted. Each slot keeps the text's hash, its sort key (the
// caller's text_sort_key, which holds a text of up to 8 Latin-1 characters
// whole) and its count, so that most cells are settled in the one line of
// their slot, without reading another text object: texts of at most 8
// Latin-1 characters are equal exactly when their keys and lengths are. The
// texts are borrowed from the array, as in TextSet.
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
        std::size_t i = home(static_cast<std::uint64_t>(hash));
        for (;;) {
            Slot &slot = slots_[i];
            if (!slot.text) {
                if (full(used_ + 1, slots_.size())) {
                    grow();
                    return slot_of(text, hash, key);
                }
                ++used_;
                slot = Slot{text, hash, key, exact_tag(text)};
                return slot;
            }
            if (slot.text == text) {
                return slot;  // most cells of a low-cardinality column end here
            }
            if (slot.hash == hash && slot.key == key) {
                // Both tags set: the lengths decide; otherwise the texts do.
                const std::uint64_t tag = exact_tag(text);
                const std::uint64_t slot_tag = slot.shape & 15;
                if (tag != 0 && slot_tag != 0 ? tag == slot_tag : same_text(slot.text, text)) {
                    return slot;
                }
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

}  // namespace kestro::distinct_tables
