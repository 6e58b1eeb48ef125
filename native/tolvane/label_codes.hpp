// Integer labels of values by dictionary lookup.
//
// A label map is a dict from values to integers. Building one walks a column
// once and gives every value not met before the next integer, in the order of
// first appearance. Looking labels up walks a column once and writes, per
// cell, the integer the map holds for it, or a default for a value the map
// lacks. Values are told apart exactly as dict keys are: by hash and
// equality, the very same object always matching; nothing is sorted, so
// columns mixing texts, numbers and missing values are handled.
//
// Runs natively: one-dimensional object arrays of any strides, with the GIL
// held (cells are Python objects and hashing or comparing them may run Python
// code). Any other iterable is walked through the iterator protocol by
// iterated_label_map; object_column_label_map and lookup_labels return
// std::nullopt for anything they do not handle (other dtypes or dimensions,
// map values that are not ints within int64) and the caller takes its
// general path. Errors of hashing
// or comparing a cell (an unhashable value) come out as py::error_already_set.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/hash_mix.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// Whether `column` is a one-dimensional object array whose cells are all
// exact `str` (numpy can then sort its values).
bool holds_only_text(const py::handle &column);

// {value: position of its first appearance among the distinct values}, for
// a one-dimensional object array, its cells read in place.
std::optional<py::dict> object_column_label_map(const py::handle &values);
// The same for any iterable, walked through the iterator protocol.
py::dict iterated_label_map(const py::handle &values);

// For a one-dimensional object array: a new int64 array of its length holding
// label_map[cell] where the cell is a key, `missing` where it is not.
std::optional<py::array_t<std::int64_t>> lookup_labels(const py::handle &column,
                                                       const py::dict &label_map,
                                                       std::int64_t missing);

// A small cache of recent lookups. Columns of labels usually repeat a few
// objects many times over; remembering the label of recently seen objects by
// address skips their hashing and comparing. Entries hold a reference to
// their object, so an address cannot be reused by another object while it is
// cached. The same object always finds the same dict entry, so a cached
// answer is the answer the dict gives.
class RecentLabels {
   public:
    const std::int64_t *find(PyObject *object) const {
        const Entry &entry = entries_[slot(object)];
        return entry.object.ptr() == object ? &entry.label : nullptr;
    }

    // Remembers `label` for `object`; returns where it is kept, valid until
    // the next store.
    const std::int64_t *store(const py::object &object, std::int64_t label) {
        Entry &entry = entries_[slot(object.ptr())];
        entry.object = object;
        entry.label = label;
        return &entry.label;
    }

   private:
    struct Entry {
        py::object object;
        std::int64_t label = 0;
    };
    static std::size_t slot(PyObject *object) { return address_slot(object, kSlotBits); }
    static constexpr unsigned kSlotBits = 9;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    std::array<Entry, kSlots> entries_{};
};

// Whether `value` is an exact str, int, float, bool or None: values whose
// hashing and comparing with one another run no Python code.
inline bool is_plain_value(PyObject *value) {
    return PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
           PyBool_Check(value) || value == Py_None;
}

// Label lookups that the caller can read from borrowed cells: the map's keys
// are all plain values and its values ints within int64, so looking a plain
// value up gives lookup_labels' answer without running a cell's or a key's
// own code. The map must not change while the lookup is in use.
class PlainLabels {
   public:
    // Nothing when `label_map` does not qualify.
    static std::optional<PlainLabels> of(const py::dict &label_map, std::int64_t missing);

    // The label of `cell` (borrowed; null reads as None), valid until the
    // next call; null when the cell is not a plain value and the caller must
    // take the general road.
    const std::int64_t *find(PyObject *cell) {
        if (!cell) {
            cell = Py_None;
        }
        if (const std::int64_t *known = recent_->find(cell)) {
            return known;
        }
        return find_new(cell);
    }

   private:
    PlainLabels(py::dict label_map, std::int64_t missing)
        : label_map_(std::move(label_map)), missing_(missing), recent_(new RecentLabels) {}
    const std::int64_t *find_new(PyObject *cell);

    py::dict label_map_;
    std::int64_t missing_;
    std::unique_ptr<RecentLabels> recent_;
};

}  // namespace kestro::tolvane
