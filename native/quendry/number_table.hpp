// The distinct numbers of an object column with their counts, for
// number_column.cpp: the order of numbers by value (NumberKey,
// common/number_cells.hpp) as Python's < gives it, and the counting table.
#pragma once

#include <Python.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/distinct_tables.hpp"
#include "common/number_cells.hpp"

namespace kestro::quendry {

// An unsigned integer in the order of the doubles (NaN excepted): the sign
// bit flipped for positive values, every bit for negative ones.
inline std::uint64_t double_order(std::uint64_t bits) {
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Whether `value` < `other` for a double and an int64 no double holds,
// exactly (they are never equal).
inline bool double_below_int(double value, std::int64_t other) {
    if (value >= 9223372036854775808.0) {
        return false;
    }
    if (value < -9223372036854775808.0) {
        return true;
    }
    // value lies in [floor, floor + 1), floor an int64: below `other`
    // exactly when floor is.
    return static_cast<std::int64_t>(std::floor(value)) < other;
}

// Python's `a < b` for the numbers the keys stand for.
inline bool number_less(const NumberKey &a, const NumberKey &b) {
    if (a.wide != b.wide) {
        return a.wide ? !double_below_int(b.as_double(), a.as_int()) : double_below_int(a.as_double(), b.as_int());
    }
    return a.wide ? a.as_int() < b.as_int() : double_order(a.bits) < double_order(b.bits);
}

// The Python types a value was met in; equal values met in more than one
// (1, 1.0 and True; 0.0 and -0.0) make numpy's representative of the value
// the choice of its sort.
enum NumberType : std::uint8_t {
    kBoolType = 1,
    kIntType = 2,
    kFloatType = 4,
    kNegativeZeroType = 8,  // -0.0, keyed as 0.0
};

// Distinct numbers with the first cell holding each (borrowed from the
// column, which the caller keeps alive while no Python code runs), the types
// each was met in and the rows holding it.
class NumberCounter : distinct_tables::Slots {
   public:
    struct Slot {
        std::uint64_t bits = 0;  // of the key
        PyObject *first = nullptr;
        std::int64_t count = 0;
        std::uint8_t types = 0;  // NumberType bits; 0 for an empty slot
        bool wide = false;       // of the key

        NumberKey key() const { return NumberKey{bits, wide}; }
    };

    NumberCounter() : slots_(kInitial) {}

    std::size_t size() const { return used_; }

    // Counts one cell `cell` of the value `key`, met in `type`; returns its
    // slot, which stays where it is until the next call.
    Slot &count(const NumberKey &key, NumberType type, PyObject *cell) {
        std::size_t i = home(key.hash_bits());
        for (;;) {
            Slot &slot = slots_[i];
            if (slot.types == 0) {
                if (full(used_ + 1, slots_.size())) {
                    grow();
                    return count(key, type, cell);
                }
                ++used_;
                slot = Slot{key.bits, cell, 1, type, key.wide};
                return slot;
            }
            if (slot.bits == key.bits && slot.wide == key.wide) {
                slot.types |= type;
                ++slot.count;
                return slot;
            }
            i = (i + 1) & mask_;
        }
    }

    // Asks for the home slot of `key` to be loaded.
    void prefetch(const NumberKey &key) const { __builtin_prefetch(&slots_[home(key.hash_bits())]); }

    // The slot of `key`, or nullptr.
    const Slot *find(const NumberKey &key) const {
        for (std::size_t i = home(key.hash_bits());; i = (i + 1) & mask_) {
            const Slot &slot = slots_[i];
            if (slot.types == 0) {
                return nullptr;
            }
            if (slot.bits == key.bits && slot.wide == key.wide) {
                return &slot;
            }
        }
    }

    template <typename Visit>
    void for_each(Visit visit) const {
        for (const Slot &slot : slots_) {
            if (slot.types != 0) {
                visit(slot);
            }
        }
    }

   private:
    void grow() {
        distinct_tables::SlotArray<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        resized(slots_.size());
        reinsert(old, slots_, [](const Slot &slot) { return slot.types != 0; },
                 [](const Slot &slot) { return slot.key().hash_bits(); });
    }

    distinct_tables::SlotArray<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace kestro::quendry
