#include "tolvane/label_codes.hpp"

#include "common/array/column_view.hpp"
#include "common/py/namespace.hpp"

#include <cstddef>
#include <cstring>

namespace kestro::tolvane {
namespace {

using py::ssize_t;

// label_map[key] as an int64 when the key is there: nullopt with `absent` set
// when it is not, nullopt with `unusable` set when the stored value is not an
// int within int64.
std::optional<std::int64_t> stored_label(const py::dict &label_map, PyObject *key, bool &absent,
                                         bool &unusable) {
    absent = unusable = false;
    const py::object stored = dict_item(label_map, key);
    if (!stored.ptr()) {
        absent = true;
        return std::nullopt;
    }
    PyObject *value = stored.ptr();
    if (!PyLong_CheckExact(value)) {
        unusable = true;
        return std::nullopt;
    }
    int overflow = 0;
    const long long label = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow) {
        unusable = true;
        return std::nullopt;
    }
    return static_cast<std::int64_t>(label);
}

}  // namespace

// --- building a label map -----------------------------------------------------

bool holds_only_text(const py::handle &column) {
    auto cells = object_column(column);
    if (!cells) {
        return false;
    }
    for (ssize_t i = 0; i < cells->size; ++i) {
        PyObject *cell = cells->peek(i);
        if (!cell || !PyUnicode_CheckExact(cell)) {
            return false;
        }
    }
    return true;
}

namespace {

// Builds a label map value by value: one hash and one probe per value.
class LabelMapBuilder {
   public:
    // Inserts `value` with the next label unless it is already a key.
    void add(const py::handle &value) {
        PyObject *kept = PyDict_SetDefault(label_map_.ptr(), value.ptr(), next_label_.ptr());
        if (!kept) {
            throw py::error_already_set();
        }
        if (kept == next_label_.ptr()) {
            next_label_ = py::int_(++next_);
        }
    }
    py::dict done() { return std::move(label_map_); }

   private:
    py::dict label_map_;
    std::int64_t next_ = 0;
    py::object next_label_ = py::int_(0);
};

}  // namespace

std::optional<py::dict> object_column_label_map(const py::handle &values) {
    auto column = object_column(values);
    if (!column) {
        return std::nullopt;
    }
    LabelMapBuilder builder;
    for (ssize_t i = 0; i < column->size; ++i) {
        builder.add(column->hold(i));  // held for the call: hashing may run Python code
    }
    return builder.done();
}

py::dict iterated_label_map(const py::handle &values) {
    LabelMapBuilder builder;
    for (py::handle value : py::iter(values)) {
        builder.add(value);
    }
    return builder.done();
}

// --- looking labels up --------------------------------------------------------

std::optional<py::array_t<std::int64_t>> lookup_labels(const py::handle &column,
                                                       const py::dict &label_map,
                                                       std::int64_t missing) {
    auto cells = object_column(column);
    if (!cells) {
        return std::nullopt;
    }
    py::array_t<std::int64_t> labels(cells->size);
    std::int64_t *out = labels.mutable_data();
    RecentLabels recent;
    for (ssize_t i = 0; i < cells->size; ++i) {
        // Held for the lookup: a cell's __eq__ may run Python code that
        // changes the array under us.
        py::object cell = cells->hold(i);
        if (const std::int64_t *known = recent.find(cell.ptr())) {
            out[i] = *known;
            continue;
        }
        bool absent = false;
        bool unusable = false;
        const std::optional<std::int64_t> label = stored_label(label_map, cell.ptr(), absent, unusable);
        if (unusable) {
            return std::nullopt;
        }
        out[i] = absent ? missing : *label;
        recent.store(cell, out[i]);
    }
    return labels;
}

// --- lookups from borrowed cells ----------------------------------------------

std::optional<PlainLabels> PlainLabels::of(const py::dict &label_map, std::int64_t missing) {
    PyObject *key = nullptr;
    PyObject *value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(label_map.ptr(), &position, &key, &value)) {
        if (!is_plain_value(key) || !PyLong_CheckExact(value)) {
            return std::nullopt;
        }
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow) {
            return std::nullopt;
        }
    }
    return PlainLabels(label_map, missing);
}

const std::int64_t *PlainLabels::find_new(PyObject *cell) {
    if (!is_plain_value(cell)) {
        return nullptr;
    }
    // Held across the lookup all the same, as lookup_labels holds it.
    py::object held = py::reinterpret_borrow<py::object>(cell);
    bool absent = false;
    bool unusable = false;
    const std::optional<std::int64_t> stored = stored_label(label_map_, held.ptr(), absent, unusable);
    if (unusable) {
        return nullptr;
    }
    return recent_->store(held, absent ? missing_ : *stored);
}

}  // namespace kestro::tolvane
