#include "quendry/number_column.hpp"

#include "common/markers.hpp"
#include "common/number_cells.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/radix_sort.hpp"
#include "quendry/number_table.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace kestro::quendry {
namespace {

// --- the markers -----------------------------------------------------------------------

enum class MarkerKind { kNull, kText, kNumber };

struct Marker {
    py::object object;
    MarkerKind kind = MarkerKind::kNull;
    NumberKey key;  // of a number marker
};

// The markers of `list` in its order, or nothing when one of them is of a
// kind the pass does not read. A marker is null as pandas' scalar null test
// finds it (common/markers: is_null_cell), told here without calling it.
std::optional<std::vector<Marker>> read_markers(const py::list &list) {
    std::vector<Marker> markers;
    NumberCellReader reader;
    for (py::handle item : list) {
        Marker marker{py::reinterpret_borrow<py::object>(item), MarkerKind::kNull, NumberKey{}};
        PyObject *object = marker.object.ptr();
        const NumberCell number = reader.read(object);
        switch (number.kind) {
            case NumberCellKind::kFloat:
                if (!std::isnan(number.real)) {
                    marker.kind = MarkerKind::kNumber;
                    marker.key = NumberKey::of_double(number.real);
                }
                break;
            case NumberCellKind::kBool:
            case NumberCellKind::kInt:
                marker.kind = MarkerKind::kNumber;
                marker.key = NumberKey::of_int(number.integer);
                break;
            case NumberCellKind::kNone:
            case NumberCellKind::kPandasNA:
            case NumberCellKind::kNaT:
                break;
            case NumberCellKind::kOther:
                if (PyUnicode_CheckExact(object)) {
                    marker.kind = MarkerKind::kText;
                } else if (!(PyFloat_Check(object) && std::isnan(PyFloat_AS_DOUBLE(object))) &&
                           !is_missing_scalar(object)) {
                    return std::nullopt;
                }
                break;
        }
        markers.push_back(std::move(marker));
    }
    return markers;
}

// A distinct value of the column with its rows.
struct Entry {
    NumberKey key;
    PyObject *first;  // borrowed from the column
    std::int64_t count;
};

// Sorts the distinct values into ascending order: when no value is an int
// beyond what a double holds, by the order bits of their doubles, with a
// radix sort of those bits beside each entry's position; by comparing the
// numbers otherwise.
void sort_entries(std::vector<Entry> &entries) {
    const bool doubles = std::none_of(entries.begin(), entries.end(), [](const Entry &entry) { return entry.key.wide; });
    if (!doubles || entries.size() < 256) {
        std::sort(entries.begin(), entries.end(),
                  [](const Entry &a, const Entry &b) { return number_less(a.key, b.key); });
        return;
    }
    struct Ranked {
        std::uint64_t order;
        std::size_t position;
    };
    const std::size_t n = entries.size();
    std::vector<Ranked> ranked(n);
    std::vector<Ranked> scratch(n);
    for (std::size_t k = 0; k < n; ++k) {
        ranked[k] = Ranked{double_order(entries[k].key.bits), k};
    }
    radix_sort<8, 64>(ranked.data(), scratch.data(), n, [](const Ranked &entry) { return entry.order; });
    std::vector<Entry> sorted;
    sorted.reserve(n);
    for (const Ranked &entry : ranked) {
        sorted.push_back(entries[entry.position]);
    }
    entries.swap(sorted);
}

// --- the pass ----------------------------------------------------------------------------

class NumberPass {
   public:
    NumberPass(const ObjectColumnView &cells, const std::vector<Marker> *markers)
        : cells_(cells), markers_(markers) {
        if (markers_) {
            for (std::size_t k = 0; k < markers_->size(); ++k) {
                const Marker &marker = (*markers_)[k];
                nulls_marked_ = nulls_marked_ || marker.kind == MarkerKind::kNull;
                if (marker.kind == MarkerKind::kNumber) {
                    number_markers_.push_back(k);
                }
            }
        }
        hits_.assign(markers_ ? markers_->size() : 0, false);
    }

    // Reads every cell, marking in `mask` (one byte per cell, zeros) the
    // rows the markers mark; false when a cell takes the column to the
    // general way.
    bool run(bool *mask) {
        const py::ssize_t n = cells_.size;
        // The cells' objects lie anywhere in memory: each is asked for well
        // ahead, and the table's slot of a float a little less far ahead,
        // once its object has come.
        constexpr py::ssize_t kObjectAhead = 32;
        constexpr py::ssize_t kSlotAhead = 12;
        for (py::ssize_t i = 0; i < n; ++i) {
            if (i + kObjectAhead < n) {
                __builtin_prefetch(cells_.peek(i + kObjectAhead));
            }
            if (i + kSlotAhead < n) {
                PyObject *ahead = cells_.peek(i + kSlotAhead);
                if (ahead != nullptr && Py_TYPE(ahead) == &PyFloat_Type) {
                    table_.prefetch(NumberKey::of_double(PyFloat_AS_DOUBLE(ahead)));
                }
            }
            PyObject *cell = cells_.peek(i);
            const NumberCell value = reader_.read(cell != nullptr ? cell : Py_None);
            bool marked = false;
            switch (value.kind) {
                case NumberCellKind::kBool:
                    marked = count_bool(value.integer != 0);
                    break;
                case NumberCellKind::kInt:
                    marked = count(NumberKey::of_int(value.integer), kIntType, cell);
                    break;
                case NumberCellKind::kFloat:
                    if (std::isnan(value.real)) {
                        if (!missing()) {
                            return false;
                        }
                        marked = nulls_marked_;
                    } else {
                        const bool negative_zero = value.real == 0.0 && std::signbit(value.real);
                        marked = count(NumberKey::of_double(value.real),
                                       negative_zero ? kNegativeZeroType : kFloatType, cell);
                    }
                    break;
                case NumberCellKind::kNone:
                case NumberCellKind::kPandasNA:
                case NumberCellKind::kNaT:
                    if (!missing()) {
                        return false;
                    }
                    marked = nulls_marked_;
                    break;
                case NumberCellKind::kOther:
                    return false;
            }
            if (marked) {
                mask[i] = true;
                ++marked_;
            }
        }
        return true;
    }

    // The distinct values left, in ascending order, or nothing when equal
    // values were met in more than one type (the two zeros as `both_zeros`
    // says).
    std::optional<std::vector<Entry>> sorted_values(BothZeros both_zeros) const {
        std::vector<Entry> entries;
        entries.reserve(table_.size() + 2);
        const bool one_zero = both_zeros == BothZeros::kOneValue;
        bool mixed = false;
        table_.for_each([&](const NumberCounter::Slot &slot) {
            const bool zeros = one_zero && slot.types == (kFloatType | kNegativeZeroType);
            mixed = mixed || (std::bitset<8>(slot.types).count() != 1 && !zeros);
            entries.push_back(Entry{slot.key(), slot.first, slot.count});
        });
        for (int value = 0; value < 2; ++value) {
            if (bools_[value] > 0) {
                const NumberKey key = NumberKey::of_int(value);
                mixed = mixed || table_.find(key) != nullptr;
                entries.push_back(Entry{key, value ? Py_True : Py_False, bools_[value]});
            }
        }
        if (mixed) {
            return std::nullopt;
        }
        sort_entries(entries);
        return entries;
    }

    // The markers found, in list order: a null marker when a missing cell
    // was met, a number marker when a cell equal to it was; only the first
    // with `stop_at_one`.
    py::list markers_found(bool stop_at_one) const {
        py::list found;
        for (std::size_t k = 0; markers_ && k < markers_->size(); ++k) {
            const Marker &marker = (*markers_)[k];
            if (marker.kind == MarkerKind::kNull ? missing_ > 0 : hits_[k]) {
                found.append(marker.object);
                if (stop_at_one) {
                    break;
                }
            }
        }
        return found;
    }

    std::int64_t marked() const { return marked_; }

   private:
    // A missing cell: false when it would stay among the values.
    bool missing() {
        ++missing_;
        return !markers_ || nulls_marked_;
    }

    // Whether the value `key` is marked (it equals a number marker); when
    // not, it is counted.
    bool count(const NumberKey &key, NumberType type, PyObject *cell) {
        if (matches_number_marker(key)) {
            return true;
        }
        table_.count(key, type, cell);
        return false;
    }
    // True and False are the interpreter's own two objects: counted apart.
    bool count_bool(bool value) {
        if (!number_markers_.empty() && matches_number_marker(NumberKey::of_int(value))) {
            return true;
        }
        ++bools_[value];
        return false;
    }

    bool matches_number_marker(const NumberKey &key) {
        if (number_markers_.empty()) {
            return false;
        }
        bool matched = false;
        for (std::size_t k : number_markers_) {
            if ((*markers_)[k].key == key) {
                hits_[k] = true;
                matched = true;
            }
        }
        return matched;
    }

    const ObjectColumnView &cells_;
    const std::vector<Marker> *markers_;
    bool nulls_marked_ = false;
    std::vector<std::size_t> number_markers_;  // their positions in the list
    std::vector<bool> hits_;                   // per marker: a cell equal to it was met
    NumberCellReader reader_;
    NumberCounter table_;
    std::array<std::int64_t, 2> bools_{};  // False, True
    std::int64_t missing_ = 0;
    std::int64_t marked_ = 0;
};

// The distinct values and their counts as numpy arrays (objects, int64).
// The values are held first: numpy's calls may run Python code.
std::pair<py::array, py::array> value_arrays(const std::vector<Entry> &entries) {
    const auto n = static_cast<py::ssize_t>(entries.size());
    std::vector<py::object> held;
    held.reserve(entries.size());
    for (const Entry &entry : entries) {
        held.push_back(py::reinterpret_borrow<py::object>(entry.first));
    }
    py::array values = new_object_array(n, [&](py::ssize_t k) { return std::move(held[static_cast<std::size_t>(k)]); });
    py::array_t<std::int64_t> counts(n);
    std::int64_t *count_out = counts.mutable_data();
    for (py::ssize_t k = 0; k < n; ++k) {
        count_out[k] = entries[static_cast<std::size_t>(k)].count;
    }
    return {std::move(values), std::move(counts)};
}

}  // namespace

std::optional<NumberColumnCounts> count_number_column(const ObjectColumnView &cells, const py::list *markers,
                                                      bool stop_at_one, BothZeros both_zeros) {
    std::optional<std::vector<Marker>> read;
    if (markers) {
        read = read_markers(*markers);
        if (!read) {
            return std::nullopt;
        }
        const bool numbers = std::any_of(read->begin(), read->end(),
                                         [](const Marker &marker) { return marker.kind == MarkerKind::kNumber; });
        if (stop_at_one && numbers) {
            return std::nullopt;
        }
    }
    try {
        NumberColumnCounts counted;
        counted.missing_mask = py::array(import_from("numpy", "zeros")(cells.size, "bool"));
        NumberPass pass(cells, read ? &*read : nullptr);
        // The column is read borrowed from here until its objects are held.
        if (!pass.run(static_cast<bool *>(counted.missing_mask.mutable_data()))) {
            return std::nullopt;
        }
        const auto entries = pass.sorted_values(both_zeros);
        if (!entries) {
            return std::nullopt;
        }
        auto [values, counts] = value_arrays(*entries);
        counted.values = std::move(values);
        counted.counts = std::move(counts);
        counted.markers_found = pass.markers_found(stop_at_one);
        counted.marked = pass.marked();
        return counted;
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
}

}  // namespace kestro::quendry
