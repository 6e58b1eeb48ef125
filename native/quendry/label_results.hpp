// What the whitespace pass of compress_str_column did to the rows of a label,
// found again on the later rows of that label: by the object's address
// (ObjectResults) or, for exact ASCII str, by the text (TextResults).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include "common/hash_mix.hpp"
#include "common/text/byte_words.hpp"
#include "common/text/text_compare.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestro::quendry {
namespace py = pybind11;

// What was done to the rows holding an object, found by the object's address:
// one slot per address (a later object whose address falls on the same slot
// replaces it). A slot holds its object, so that the address it is found by
// names that object while it is there; a replaced object is let go (only
// None, floats, exact str and pandas' missing scalars are remembered, whose
// release runs no Python code).
class ObjectResults {
   public:
    struct Entry {
        py::object cell;
        PyObject *result = nullptr;  // stored on the rows holding `cell`; nullptr: left as it is
    };

    // Slots for a column of `rows` rows: from 64 up to 2^14.
    explicit ObjectResults(std::size_t rows) {
        while (bits_ < kMaxBits && (std::size_t{1} << bits_) < rows) {
            ++bits_;
        }
        slots_.resize(std::size_t{1} << bits_);
    }

    // What was done to `cell`, or nullptr.
    const Entry *find(PyObject *cell) const {
        const Entry &entry = slots_[address_slot(cell, bits_)];
        return entry.cell.ptr() == cell && cell != nullptr ? &entry : nullptr;
    }
    // Remembers `result` for the object `cell`; `result` stays alive
    // elsewhere (in the repeat cache, or it is `cell`).
    void remember(py::object cell, PyObject *result) {
        Entry &entry = slots_[address_slot(cell.ptr(), bits_)];
        entry.cell = std::move(cell);
        entry.result = result;
    }

   private:
    static constexpr unsigned kMaxBits = 14;
    unsigned bits_ = 6;
    std::vector<Entry> slots_;
};

// Whether `cell` is an exact str of ASCII characters (an empty slot is not).
inline bool is_ascii_text(PyObject *cell) {
    return cell != nullptr && Py_TYPE(cell) == &PyUnicode_Type && PyUnicode_IS_ASCII(cell);
}

// What finds an exact ASCII str again by its characters: their number, a
// hash (never 0) and, for up to 16 characters of a compact str, the
// characters themselves in two words, zero above them, so that two short
// texts compare in a few words. Labels are usually short; longer texts are
// compared by content.
struct TextKey {
    static constexpr Py_ssize_t kShort = 16;

    TextKey() = default;
    // Inlined where a key is made per row: the call would cost as much as the
    // key.
    [[gnu::always_inline]] explicit TextKey(PyObject *text) : length(PyUnicode_GET_LENGTH(text)) {
        const auto *chars = reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(text));
        in_words = length <= kShort && PyUnicode_IS_COMPACT_ASCII(text);
        if (!in_words) {
            hash = text_hash(chars, static_cast<std::size_t>(length)) | 1;
            return;
        }
        // The 16 bytes that end with the text: its characters and, for a
        // shorter text, the end of the object's header before them (a
        // compact str's characters follow a header of more than 16 bytes),
        // which the shift drops. No branch on the length.
        const char *end = chars + length;
        auto bytes = static_cast<unsigned __int128>(load_le64(end - 8)) << 64 | load_le64(end - 16);
        const auto drop = static_cast<unsigned>(8 * (kShort - length));
        bytes = (bytes >> (drop / 2)) >> (drop - drop / 2);  // in two steps: `drop` may be 128
        low = static_cast<std::uint64_t>(bytes);
        high = static_cast<std::uint64_t>(bytes >> 64);
        hash = mix_bits(low ^ mix_bits(high ^ static_cast<std::uint64_t>(length))) | 1;
    }

    // Whether the text `text`, of key `other`, is the text of this key's
    // `mine`.
    bool same(const TextKey &other, PyObject *mine, PyObject *text) const {
        if (hash != other.hash || length != other.length || in_words != other.in_words) {
            return false;
        }
        return in_words ? (low == other.low) & (high == other.high) : same_text(mine, text);
    }

    Py_ssize_t length = 0;
    bool in_words = false;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t hash = 0;
};
static_assert(sizeof(PyASCIIObject) >= TextKey::kShort, "the 16 bytes before a compact str's end are its own");

// What was done to the rows holding an exact ASCII str, found by its text.
// pandas' text columns hand out a new object per row (`to_numpy()` of a
// "str" or "string" column): a column of labels then holds each label as
// many objects, equal by their text alone. What a row of such a text gets
// depends on the text only (the plan's kinds, markers matched by content),
// so its rows share it. An entry holds the first object met with its text
// and its result as ObjectResults keeps it: nullptr, left as it is; that
// first object, stored as it is (each row its own object); else the result
// stored on every row. Up to half its slots are filled; texts met after
// that are not remembered.
class TextResults {
   public:
    // One cache line each.
    struct alignas(64) Entry {
        TextKey key;
        py::object text;  // the first object of this text
        PyObject *result = nullptr;
    };

    // Slots for a column of `rows` rows: from 64 up to 2^13.
    explicit TextResults(std::size_t rows) {
        while (bits_ < kMaxBits && (std::size_t{1} << bits_) < rows) {
            ++bits_;
        }
        slots_.resize(std::size_t{1} << bits_);
        mask_ = slots_.size() - 1;
    }

    // What was done to the text of `cell`, or nullptr (also for anything but
    // an exact ASCII str).
    const Entry *find(PyObject *cell) const {
        if (!is_ascii_text(cell)) {
            return nullptr;
        }
        const TextKey key(cell);
        for (std::size_t slot = top_bits(key.hash, bits_);; slot = (slot + 1) & mask_) {
            const Entry &entry = slots_[slot];
            if (!entry.text) {
                return nullptr;
            }
            if (entry.key.same(key, entry.text.ptr(), cell)) {
                return &entry;
            }
        }
    }
    // Remembers `result` for the text of `text`, an exact ASCII str that
    // find() does not know; `result` stays alive elsewhere (in the repeat
    // cache, or it is `text`).
    void remember(py::object text, PyObject *result) {
        if (2 * (used_ + 1) > slots_.size()) {
            return;
        }
        const TextKey key(text.ptr());
        std::size_t slot = top_bits(key.hash, bits_);
        while (slots_[slot].text) {
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = Entry{key, std::move(text), result};
        ++used_;
    }

   private:
    static constexpr unsigned kMaxBits = 13;

    unsigned bits_ = 6;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
    std::vector<Entry> slots_;
};

}  // namespace kestro::quendry
