// The keys of a keyed reduction: the numeric columns it reads, the bits that
// identify a key, the open-addressing table from those bits to a dense
// position, and the one pass that visits the rows grouped by key.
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

// Cell `i` of an int64 or float64 column as a double.
inline double double_at(const NumericColumn &c, py::ssize_t i) {
    return c.kind == NumericKind::Int64 ? as_double(c.at<std::int64_t>(i)) : c.at<double>(i);
}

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

    // Position of `bits`, added with the next position if new. Inlined into
    // the loops over rows; growing is the rare call out.
    [[gnu::always_inline]] std::int64_t find_or_add(std::uint64_t bits) {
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

    // Whether the slots fit in the core's own caches, where asking for them
    // ahead only costs the extra mix.
    bool in_cache() const { return slots_.size() <= kCachedSlots; }

    // Position of `bits`, or -1.
    [[gnu::always_inline]] std::int64_t find(std::uint64_t bits) const {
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
    // 256 KiB of slots.
    static constexpr std::size_t kCachedSlots = std::size_t{1} << 14;

    std::size_t slot_of(std::uint64_t bits) const { return top_bits(mix_bits(bits) * spread_, bits_); }
    [[gnu::noinline]] void grow() {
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

// --- scanning the keyed rows ----------------------------------------------------

// Which rows a scan visits: every row with a key (no deal), or the rows a
// deal gave to one part (deal_rows in group_threads.hpp: one byte per row
// naming its part).
struct RowFilter {
    const std::uint8_t *part_of_row = nullptr;  // null: every row with a key
    std::uint8_t part = 0;

    static RowFilter every_keyed_row() { return {}; }
    static RowFilter of_part(const std::vector<std::uint8_t> &part_of_row, std::size_t part) {
        return {part_of_row.data(), static_cast<std::uint8_t>(part)};
    }
};

// Visits the rows `filter` names in row order, each once: a key not met
// before is appended to `distinct` and announced by new_key() before its
// first row; then visit(g, row), g being the position of the row's key in
// `distinct`. One pass over the rows and no array per row: the rows are
// taken in small batches whose table slots are asked for a few rows ahead.
// False, at once, when a visited key is -0.0: pandas keeps one of the two
// zeros as the key, which is left to it (a deal has checked every key
// before).
template <typename K, typename NewKey, typename Visit>
bool scan_keyed_rows(const NumericColumn &keys, RowFilter filter, KeyTable &table,
                     std::vector<K> &distinct, NewKey &&new_key, Visit &&visit) {
    constexpr std::size_t kBatch = 256;
    py::ssize_t row[kBatch];
    std::uint64_t bits[kBatch];
    const py::ssize_t rows = keys.size;
    py::ssize_t i = 0;
    const auto take = [&](py::ssize_t r, std::uint64_t key) {
        const std::int64_t g = table.find_or_add(key);
        if (static_cast<std::size_t>(g) == distinct.size()) {
            distinct.push_back(keys.at<K>(r));
            new_key();
        }
        visit(static_cast<std::size_t>(g), r);
    };
    while (i < rows) {
        if (!filter.part_of_row && table.in_cache()) {
            // A table in the core's caches: each row straight through.
            for (const py::ssize_t end = std::min<py::ssize_t>(rows, i + kBatch); i < end; ++i) {
                const K key = keys.at<K>(i);
                if (is_missing(key)) {
                    continue;
                }
                if (is_negative_zero(key)) {
                    return false;
                }
                take(i, key_bits(key));
            }
            continue;
        }
        std::size_t count = 0;
        if (filter.part_of_row) {
            for (; i < rows && count < kBatch; ++i) {
                row[count] = i;
                count += filter.part_of_row[i] == filter.part;
            }
        } else {
            for (; i < rows && count < kBatch; ++i) {
                const K key = keys.at<K>(i);
                if (is_missing(key)) {
                    continue;
                }
                if (is_negative_zero(key)) {
                    return false;
                }
                row[count++] = i;
            }
        }
        for (std::size_t j = 0; j < count; ++j) {
            bits[j] = key_bits(keys.at<K>(row[j]));
        }
        const bool ahead = !table.in_cache();
        for (std::size_t j = 0; ahead && j < count && j < kAhead; ++j) {
            table.prefetch(bits[j]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            if (ahead && j + kAhead < count) {
                table.prefetch(bits[j + kAhead]);
            }
            take(row[j], bits[j]);
        }
    }
    return true;
}

// The positions of `distinct` (distinct keys, so the order is unique) in
// ascending order of their keys.
template <typename K>
std::vector<std::size_t> ascending_order(const std::vector<K> &distinct) {
    std::vector<std::size_t> order(distinct.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return distinct[a] < distinct[b]; });
    return order;
}

}  // namespace kestro::tolvane
