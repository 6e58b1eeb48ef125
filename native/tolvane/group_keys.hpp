// The keys of a keyed reduction: the numeric columns it reads, the bits that
// identify a key, the open-addressing table from those bits to a dense
// position, and the rows grouped by key on one thread.
//
// Keys and values are one-dimensional int64 or float64 arrays in native byte
// order, read in place. Equal keys have equal bits (zero of either sign reads
// as +0.0, as pandas' tables match them); a NaN key is missing.
#pragma once

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/hash_mix.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// --- the columns ------------------------------------------------------------------

enum class NumericKind { Int64, Float64 };

// A one-dimensional int64 or float64 array read in place.
struct NumericColumn : ColumnCells {
    NumericKind kind = NumericKind::Float64;
};

// The column `handle` is, when it is one of those; nothing otherwise.
inline std::optional<NumericColumn> numeric_column(const py::handle &handle) {
    const auto view = typed_column(handle);
    if (!view || view->type.swapped ||
        !(view->type.is(CellFamily::Signed, 8) || view->type.is(CellFamily::Float, 8))) {
        return std::nullopt;
    }
    NumericColumn column;
    static_cast<ColumnCells &>(column) = *view;
    column.kind = view->type.family == CellFamily::Signed ? NumericKind::Int64 : NumericKind::Float64;
    return column;
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline double as_double(std::int64_t v) { return static_cast<double>(v); }

// How many rows ahead loops over rows prefetch their hash slot or group.
inline constexpr std::size_t kAhead = 16;

// --- keys -------------------------------------------------------------------------

// The bits that identify a key: equal keys give equal bits. Zero of either
// sign reads as +0.0, as pandas' tables match them.
inline std::uint64_t key_bits(double key) {
    if (key == 0.0) {
        key = 0.0;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    return bits;
}
inline std::uint64_t key_bits(std::int64_t key) { return static_cast<std::uint64_t>(key); }

inline bool is_missing(double key) { return std::isnan(key); }
inline bool is_missing(std::int64_t) { return false; }
inline bool is_negative_zero(double key) { return key == 0.0 && std::signbit(key); }
inline bool is_negative_zero(std::int64_t) { return false; }

// Which of `parts` parts a key falls in: the top half of its mix
// (mix_bits) scaled to the number of parts.
inline std::size_t part_of(std::uint64_t bits, std::size_t parts) {
    return static_cast<std::size_t>(((mix_bits(bits) >> 32) * parts) >> 32);
}

// Open-addressing table from key bits to a dense position (0, 1, ... in the
// order keys are added). A key's slot is the top bits of its mix. A table of
// the keys of one of `parts` parts (part_of) places them by the bits of the
// mix below those that chose the part: the mix times `parts` drops the part
// and keeps the key's place within it, so the part's keys spread over the
// whole table.
class KeyTable {
   public:
    explicit KeyTable(std::size_t expected, std::size_t parts = 1) : spread_(parts) {
        unsigned bits = 4;
        while ((std::size_t{1} << bits) < expected * 4) {
            ++bits;
        }
        bits_ = bits;
        slots_.assign(std::size_t{1} << bits, Slot{});
        mask_ = slots_.size() - 1;
    }

    // Position of `bits`, added with the next position if new.
    std::int64_t find_or_add(std::uint64_t bits) {
        std::size_t i = slot_of(bits);
        while (slots_[i].position >= 0) {
            if (slots_[i].bits == bits) {
                return slots_[i].position;
            }
            i = (i + 1) & mask_;
        }
        slots_[i] = Slot{bits, size_};
        // At most a quarter full: short, predictable probe runs.
        if (static_cast<std::size_t>(++size_) * 4 > slots_.size()) {
            grow();
        }
        return size_ - 1;
    }

    // Asks the processor to bring the slot where a search for `bits` starts
    // into the cache: loops over rows call it a few rows ahead, so that
    // large tables are not read one cache miss at a time.
    void prefetch(std::uint64_t bits) const { __builtin_prefetch(&slots_[slot_of(bits)]); }

    // Position of `bits`, or -1.
    std::int64_t find(std::uint64_t bits) const {
        std::size_t i = slot_of(bits);
        while (slots_[i].position >= 0) {
            if (slots_[i].bits == bits) {
                return slots_[i].position;
            }
            i = (i + 1) & mask_;
        }
        return -1;
    }

   private:
    struct Slot {
        std::uint64_t bits = 0;
        std::int64_t position = -1;
    };
    std::size_t slot_of(std::uint64_t bits) const { return top_bits(mix_bits(bits) * spread_, bits_); }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        ++bits_;
        for (const Slot &slot : old) {
            if (slot.position >= 0) {
                std::size_t i = slot_of(slot.bits);
                while (slots_[i].position >= 0) {
                    i = (i + 1) & mask_;
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    std::uint64_t spread_;
    unsigned bits_ = 0;
    std::size_t mask_ = 0;
    std::int64_t size_ = 0;
};

// --- keyed rows -------------------------------------------------------------------

// The keyed rows a reduction reads: every row of the column, each with its
// group (-1: no key), or the rows of one part of the keys, each with the
// position of its key within the part, in row order.
struct AllRows {
    const std::vector<std::int64_t> &group;
    std::size_t size() const { return group.size(); }
    std::int64_t group_at(std::size_t j) const { return group[j]; }
    py::ssize_t row_at(std::size_t j) const { return static_cast<py::ssize_t>(j); }
};

struct PartRows {
    std::vector<std::int64_t> group;
    std::vector<py::ssize_t> row;
    std::size_t size() const { return group.size(); }
    std::int64_t group_at(std::size_t j) const { return group[j]; }
    py::ssize_t row_at(std::size_t j) const { return row[j]; }
};

// The rows of `keys` grouped: per row the position of its key among the
// distinct keys in order of appearance (-1 for a missing key), the distinct
// keys, and their ascending order.
template <typename K>
struct Grouping {
    std::vector<std::int64_t> group;
    std::vector<K> distinct;
    std::vector<std::size_t> order;
};

// The grouping of `keys` on this thread. Nothing when a key is -0.0: pandas
// keeps one of the two zeros as the key, which is left to it.
template <typename K>
std::optional<Grouping<K>> group_rows(const NumericColumn &keys) {
    WithoutGilFrom released(keys.size);
    Grouping<K> grouping;
    const std::size_t rows = static_cast<std::size_t>(keys.size);
    grouping.group.resize(rows);
    KeyTable table(64);
    for (std::size_t i = 0; i < rows; ++i) {
        if (i + kAhead < rows) {
            table.prefetch(key_bits(keys.at<K>(static_cast<py::ssize_t>(i + kAhead))));
        }
        const K key = keys.at<K>(static_cast<py::ssize_t>(i));
        if (is_missing(key)) {
            grouping.group[i] = -1;
            continue;
        }
        if (is_negative_zero(key)) {
            return std::nullopt;
        }
        grouping.group[i] = table.find_or_add(key_bits(key));
        if (static_cast<std::size_t>(grouping.group[i]) == grouping.distinct.size()) {
            grouping.distinct.push_back(key);
        }
    }
    const auto &distinct = grouping.distinct;
    grouping.order.resize(distinct.size());
    std::iota(grouping.order.begin(), grouping.order.end(), std::size_t{0});
    std::sort(grouping.order.begin(), grouping.order.end(),
              [&](std::size_t a, std::size_t b) { return distinct[a] < distinct[b]; });
    return grouping;
}

}  // namespace kestro::tolvane
