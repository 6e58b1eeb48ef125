#include "common/markers.hpp"

#include "common/array_walk.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>

namespace kestro {
namespace {

bool same_text(PyObject *a, PyObject *b) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    const unsigned kind = PyUnicode_KIND(a);
    return length == PyUnicode_GET_LENGTH(b) && kind == PyUnicode_KIND(b) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                       static_cast<std::size_t>(length) * kind) == 0;
}

// The bit of a text length in a set of lengths (has_text_of_length):
// lengths of 63 and more share the top bit.
std::uint64_t length_bit(Py_ssize_t length) { return std::uint64_t{1} << std::min<Py_ssize_t>(length, 63); }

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

MarkerList::MarkerList(const py::handle &markers, const py::handle &checknull) {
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
            texts_.push_back(marker.ptr());
            text_lengths_ |= length_bit(PyUnicode_GET_LENGTH(marker.ptr()));
        } else {
            has_non_text_ = true;
            only_plain_ = only_plain_ && is_plain_number(marker.ptr());
        }
    }
}

bool MarkerList::matches_value(PyObject *cell) const {
    if (value_list_.empty()) {
        return false;
    }
    if (only_plain_) {
        if (cell != nullptr && PyUnicode_CheckExact(cell)) {
            const Py_ssize_t length = PyUnicode_GET_LENGTH(cell);
            if (!has_text_of_length(length)) {
                return false;  // no text marker has this length
            }
            for (PyObject *text : texts_) {
                if (text == cell ||
                    (PyUnicode_GET_LENGTH(text) == length && same_text(text, cell))) {
                    return true;
                }
            }
            return false;
        }
        if (!has_non_text_ && cell != nullptr && is_plain_number(cell)) {
            return false;  // a number never equals a text
        }
    }
    const int found = PySet_Contains(values_.ptr(), cell ? cell : Py_None);
    if (found < 0) {
        throw py::error_already_set();
    }
    return found == 1;
}

void match_object_cells(const char *data, py::ssize_t size, py::ssize_t stride,
                        const MarkerList &markers, bool nulls_match, bool values_match,
                        const py::handle &checknull, bool *out) {
    const bool test_nulls = nulls_match && markers.has_null();
    const bool test_values = values_match && !markers.value_list().empty();
    // With only plain markers, an exact-str cell is never null and can equal
    // only a text marker: the common case, tested without further dispatch.
    const bool plain = markers.only_plain();
    // The cells' objects lie anywhere in memory: each is asked for a few
    // cells ahead of its test.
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
            out[i] = test_values && markers.has_text_of_length(PyUnicode_GET_LENGTH(cell)) &&
                     markers.matches_value(cell);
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
    // Lists of one exact-str marker, compared directly with exact-str cells.
    struct Text {
        PyObject *text;
        Py_ssize_t length;
        std::size_t list;
    };
    std::vector<Text> texts;
    bool simple = true;  // every list is one exact-str marker or null markers only
    for (std::size_t k = 0; k < each.size(); ++k) {
        const MarkerList &markers = each[k];
        any_null = any_null || markers.has_null();
        const auto &values = markers.value_list();
        if (values.size() == 1 && PyUnicode_CheckExact(values[0].ptr()) && !markers.has_null()) {
            texts.push_back(Text{values[0].ptr(), PyUnicode_GET_LENGTH(values[0].ptr()), k});
        } else if (!values.empty()) {
            simple = false;
        }
        std::fill(out[k], out[k] + size, false);
    }
    const std::size_t lists = each.size();
    constexpr py::ssize_t kAhead = 32;  // as in match_object_cells
    for (py::ssize_t i = 0; i < size; ++i) {
        const char *p = data + i * stride;
        if (i + kAhead < size) {
            __builtin_prefetch(peek_object_cell(p + kAhead * stride));
        }
        PyObject *cell = peek_object_cell(p);
        if (simple && cell != nullptr && PyUnicode_CheckExact(cell)) {
            // Not null, and equal to a text marker exactly when the texts are.
            const Py_ssize_t length = PyUnicode_GET_LENGTH(cell);
            for (const Text &t : texts) {
                if (t.length == length && (t.text == cell || same_text(t.text, cell))) {
                    out[t.list][i] = true;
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
