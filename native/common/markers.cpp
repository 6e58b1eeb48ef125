#include "common/markers.hpp"

#include "common/array/array_walk.hpp"
#include "common/py/namespace.hpp"
#include "common/text/text_compare.hpp"

#include <algorithm>
#include <cmath>

namespace kestro {
namespace {

bool is_plain_number(PyObject *value) {
    return PyLong_CheckExact(value) || PyFloat_CheckExact(value) || PyBool_Check(value);
}

}  // namespace

bool is_null_cell(PyObject *cell, const py::handle &checknull) {
    if (cell == nullptr || cell == Py_None) {
        return true;
    }
    PyTypeObject *type = Py_TYPE(cell);
    if (type == &PyUnicode_Type || type == &PyLong_Type || type == &PyBool_Type) {
        return false;
    }
    if (type == &PyFloat_Type || PyFloat_Check(cell)) {
        return std::isnan(PyFloat_AS_DOUBLE(cell));
    }
    PyObject *answer = PyObject_CallOneArg(checknull.ptr(), cell);
    if (!answer) {
        throw py::error_already_set();
    }
    const int truth = PyObject_IsTrue(answer);
    Py_DECREF(answer);
    if (truth < 0) {
        throw py::error_already_set();
    }
    return truth == 1;
}

// --- the text path of both lookups ------------------------------------------

void MarkerList::Texts::add(PyObject *text) {
    items_.push_back(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    lengths_ |= length < 64 ? std::uint64_t{1} << length : 0;
}

bool MarkerList::Texts::find_among(PyObject *text) const {
    for (PyObject *marker : items_) {
        if (marker == text || same_text(marker, text)) {
            return true;
        }
    }
    return false;
}

// --- set membership -----------------------------------------------------------------

MarkerList::MarkerList(const py::handle &markers, const py::handle &checknull)
    : checknull_(py::reinterpret_borrow<py::object>(checknull)) {
    for (py::handle marker : markers) {
        if (is_null_cell(marker.ptr(), checknull)) {
            has_null_ = true;
            continue;
        }
        value_list_.push_back(py::reinterpret_borrow<py::object>(marker));
        if (PySet_Add(values_.ptr(), marker.ptr()) < 0) {
            throw py::error_already_set();
        }
        if (PyUnicode_CheckExact(marker.ptr())) {
            texts_.add(marker.ptr());
        } else {
            has_non_text_ = true;
            native_texts_ = native_texts_ && is_plain_number(marker.ptr());
        }
    }
}

bool MarkerList::matches_other_value(PyObject *cell) const {
    if (value_list_.empty()) {
        return false;
    }
    if (native_texts_ && !has_non_text_ && cell != nullptr && is_plain_number(cell)) {
        return false;  // a number never equals a text
    }
    const int found = PySet_Contains(values_.ptr(), cell ? cell : Py_None);
    if (found < 0) {
        throw py::error_already_set();
    }
    return found == 1;
}

// --- the container's own `in` ---------------------------------------------------------

MarkerList MarkerList::by_container(py::object markers) {
    MarkerList list;
    list.container_ = std::move(markers);
    list.native_texts_ = false;
    PyObject *m = list.container_.ptr();
    if (!PyList_CheckExact(m) && !PyTuple_CheckExact(m)) {
        return list;
    }
    list.snapshot_ = py::reinterpret_steal<py::object>(PySequence_Tuple(m));
    if (!list.snapshot_) {
        throw py::error_already_set();
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(list.snapshot_.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyTuple_GET_ITEM(list.snapshot_.ptr(), i);
        if (PyUnicode_CheckExact(item)) {
            list.texts_.add(item);
        } else if (!(is_plain_number(item) || item == Py_None)) {
            return list;
        }
    }
    list.native_texts_ = true;
    return list;
}

bool MarkerList::container_contains(PyObject *value) const {
    const py::object keep = py::reinterpret_borrow<py::object>(value);
    return kestro::contains(container_, keep);
}

bool MarkerList::holds_null(const py::handle &checknull) const {
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(container_.ptr()));
    if (!iterator) {
        throw py::error_already_set();
    }
    while (PyObject *item = PyIter_Next(iterator.ptr())) {
        const py::object keep = py::reinterpret_steal<py::object>(item);
        if (is_null_cell(item, checknull)) {
            return true;
        }
    }
    if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return false;
}

// --- masks ---------------------------------------------------------------------------

void match_object_cells(const char *data, py::ssize_t size, py::ssize_t stride,
                        const MarkerList &markers, bool nulls_match, bool values_match,
                        const py::handle &checknull, bool *out) {
    const bool test_nulls = nulls_match && markers.has_null();
    const bool test_values = values_match && !markers.value_list().empty();
    // An exact-str cell is never null and, with markers that answer texts
    // natively, can equal only a text marker: the common case, tested
    // without further dispatch.
    const bool plain = markers.matches_texts_natively();
    // The cells' objects lie anywhere in memory: each is asked for a few
    // cells ahead of its test (a prefetch reads nothing and cannot fault, so
    // a slot rewritten meanwhile is harmless).
    constexpr py::ssize_t kAhead = 32;
    for (py::ssize_t i = 0; i < size; ++i) {
        const char *p = data + i * stride;
        if (i + kAhead < size) {
            // The header up to the length, which may start the next line.
            if (const char *ahead = reinterpret_cast<const char *>(peek_object_cell(p + kAhead * stride))) {
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + sizeof(PyVarObject) - 1);
            }
        }
        // Borrowed while no Python code runs: the type test and, for an
        // exact str, the comparison with the text markers. (An empty slot
        // takes the held path, where it reads as None.)
        PyObject *cell = peek_object_cell(p);
        if (plain && cell != nullptr && Py_TYPE(cell) == &PyUnicode_Type) {
            out[i] = test_values && markers.matches_value(cell);
            continue;
        }
        // Python code may run from here on (a cell's __eq__ or __hash__, the
        // null test) and could rebind the slot: hold the cell meanwhile.
        const py::object held = hold_object_cell(p);
        bool match = test_nulls && is_null_cell(held.ptr(), checknull);
        if (!match && test_values) {
            match = markers.matches_value(held.ptr());
        }
        out[i] = match;
    }
}

void match_each_marker_list(const char *data, py::ssize_t size, py::ssize_t stride,
                            const std::vector<MarkerList> &each, const py::handle &checknull,
                            const std::vector<bool *> &out) {
    bool any_null = false;
    // An exact-str cell is never null; when every list answers it by its
    // text path, it is tested against the lists with non-null markers only.
    bool texts_native = true;
    struct Valued {
        const MarkerList *markers;
        bool *out;
    };
    std::vector<Valued> valued;
    for (std::size_t k = 0; k < each.size(); ++k) {
        const MarkerList &markers = each[k];
        any_null = any_null || markers.has_null();
        if (!markers.value_list().empty()) {
            valued.push_back(Valued{&markers, out[k]});
            texts_native = texts_native && markers.matches_texts_natively();
        }
        std::fill(out[k], out[k] + size, false);
    }
    // Bit L: some list holds a text marker of L code points (the lengths
    // from 64 on are always tried).
    std::uint64_t text_lengths = 0;
    for (Py_ssize_t length = 0; length < 64; ++length) {
        for (const Valued &list : valued) {
            if (list.markers->may_hold_text_of_length(length)) {
                text_lengths |= std::uint64_t{1} << length;
            }
        }
    }
    const std::size_t lists = each.size();
    constexpr py::ssize_t kAhead = 32;  // as in match_object_cells
    for (py::ssize_t i = 0; i < size; ++i) {
        const char *p = data + i * stride;
        if (i + kAhead < size) {
            __builtin_prefetch(peek_object_cell(p + kAhead * stride));
        }
        PyObject *cell = peek_object_cell(p);
        if (texts_native && cell != nullptr && PyUnicode_CheckExact(cell)) {
            const Py_ssize_t length = PyUnicode_GET_LENGTH(cell);
            if (length < 64 && ((text_lengths >> length) & 1u) == 0) {
                continue;
            }
            for (const Valued &list : valued) {
                if (list.markers->matches_text(cell, length)) {
                    list.out[i] = true;
                }
            }
            continue;
        }
        // Held through the null test and the lookups, which may run the
        // cell's own Python code.
        const py::object held = hold_object_cell(p);
        const bool null = any_null && is_null_cell(held.ptr(), checknull);
        for (std::size_t k = 0; k < lists; ++k) {
            const MarkerList &markers = each[k];
            out[k][i] = (null && markers.has_null()) || markers.matches_value(held.ptr());
        }
    }
}

}  // namespace kestro
