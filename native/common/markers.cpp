#include "common/markers.hpp"

#include "common/array/array_walk.hpp"
#include "common/py/namespace.hpp"
#include "common/text/text_compare.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace kestro {
namespace {

bool is_plain_number(PyObject *value) {
    return PyLong_CheckExact(value) || PyFloat_CheckExact(value) || PyBool_Check(value);
}

// Whether `type` is pandas' type `name`: its name is `name` and the module
// it reports (the __module__ of its dict, "pandas._libs..." or
// "pandas.api.typing" depending on the pandas release) is pandas or one of
// its submodules.
bool is_pandas_type(PyTypeObject *type, std::string_view name) {
    if (std::string_view(type->tp_name) != name || type->tp_dict == nullptr) {
        return false;
    }
    // A borrowed reference from the type's own dict; an exact-str key runs
    // no Python code.
    PyObject *module = PyDict_GetItemString(type->tp_dict, "__module__");
    if (module == nullptr || !PyUnicode_Check(module)) {
        return false;
    }
    Py_ssize_t size = 0;
    const char *text = PyUnicode_AsUTF8AndSize(module, &size);
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::string_view module_name(text, static_cast<std::size_t>(size));
    return module_name == "pandas" || module_name.substr(0, 7) == "pandas.";
}

// Whether `cell`, of an exact numpy datetime64 or timedelta64 type, is NaT:
// the one value of those types that differs from itself.
bool is_numpy_nat(PyObject *cell) {
    const std::string_view name(Py_TYPE(cell)->tp_name);
    if (name != "numpy.datetime64" && name != "numpy.timedelta64") {
        return false;
    }
    // The expression `cell != cell`, not `compares`, whose identity shortcut
    // would find every object equal to itself.
    const py::object keep = py::reinterpret_borrow<py::object>(cell);
    return truthy(compare(keep, keep, Py_NE));
}

}  // namespace

bool is_pandas_na(PyObject *cell) { return is_pandas_type(Py_TYPE(cell), "NAType"); }

bool is_missing_scalar(PyObject *cell) {
    PyTypeObject *type = Py_TYPE(cell);
    if (type == &PyUnicode_Type || type == &PyFloat_Type || type == &PyLong_Type ||
        type == &PyBool_Type || cell == Py_None) {
        return false;  // the common cells, without a look at the type's name
    }
    return is_pandas_type(type, "NAType") || is_pandas_type(type, "NaTType") || is_numpy_nat(cell);
}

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
    if (is_missing_scalar(cell)) {
        return true;
    }
    return truthy(checked(PyObject_CallOneArg(checknull.ptr(), cell)));
}

// --- the text path of both lookups ------------------------------------------

void MarkerList::Texts::add(PyObject *text) {
    items_.push_back(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    lengths_ |= length < 64 ? std::uint64_t{1} << length : 0;
}

TextMarkerObjects MarkerList::Texts::first_objects() const {
    TextMarkerObjects first;
    if (items_.empty()) {
        return first;
    }
    std::uintptr_t high = 0;
    first.low = UINTPTR_MAX;
    for (std::size_t k = 0; k < first.objects.size(); ++k) {
        PyObject *object = items_[std::min(k, items_.size() - 1)];
        const auto address = reinterpret_cast<std::uintptr_t>(object);
        first.objects[k] = object;
        first.low = std::min(first.low, address);
        high = std::max(high, address);
    }
    first.span = high - first.low;
    return first;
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
        checked_status(PySet_Add(values_.ptr(), marker.ptr()));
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
    return checked_status(PySet_Contains(values_.ptr(), cell ? cell : Py_None)) == 1;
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
    list.snapshot_ = checked(PySequence_Tuple(m));
    const Py_ssize_t n = PyTuple_GET_SIZE(list.snapshot_.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyTuple_GET_ITEM(list.snapshot_.ptr(), i);
        if (PyUnicode_CheckExact(item)) {
            list.texts_.add(item);
        } else if (!(is_plain_number(item) || item == Py_None || is_pandas_na(item))) {
            return list;  // an item of another type may equal a text
        }
    }
    list.native_texts_ = true;
    return list;
}

bool MarkerList::container_contains(PyObject *value) const {
    const py::object keep = py::reinterpret_borrow<py::object>(value);
    PyObject *container = container_.ptr();
    const bool is_list = PyList_CheckExact(container);
    if (!is_list && !PyTuple_CheckExact(container)) {
        return kestro::contains(container_, keep);
    }
    // The walk of list.__contains__ and tuple.__contains__: the size is read
    // again after each comparison, which may have shortened a list, and each
    // item is held while it is compared.
    const bool value_is_na = is_pandas_na(value);
    for (Py_ssize_t i = 0;; ++i) {
        const Py_ssize_t size = is_list ? PyList_GET_SIZE(container) : PyTuple_GET_SIZE(container);
        if (i >= size) {
            return false;
        }
        const py::object item = py::reinterpret_borrow<py::object>(
            is_list ? PyList_GET_ITEM(container, i) : PyTuple_GET_ITEM(container, i));
        if (item.ptr() == value) {
            return true;
        }
        if (value_is_na || is_pandas_na(item.ptr())) {
            continue;  // pd.NA equals only itself
        }
        if (compares(item, keep, Py_EQ)) {
            return true;
        }
    }
}

bool MarkerList::holds_null(const py::handle &checknull) const {
    const py::object iterator = checked(PyObject_GetIter(container_.ptr()));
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
                        const py::handle &checknull, bool general_paths, bool *out) {
    const bool test_nulls = nulls_match && markers.has_null();
    const bool test_values = values_match && !markers.value_list().empty();
    // An exact-str cell is never null and, with markers that answer texts
    // natively, can equal only a text marker: the common case, tested
    // without further dispatch.
    const bool plain = !general_paths && markers.matches_texts_natively();
    const TextMarkerObjects text_markers =
        general_paths ? TextMarkerObjects{} : markers.text_marker_objects();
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
        if (text_markers.holds(cell)) {
            // A text marker itself (a column's markers are often the very
            // objects of the list): a match, known without reading the cell.
            out[i] = test_values;
            continue;
        }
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

// --- missing scalars as NaN ------------------------------------------------------------

namespace kestro {
namespace {

// Whether the object cell at `p` is one that `which` replaces. The cell is
// borrowed: the tests hold it themselves before running any code (numpy's
// NaT comparison), and it is not used after them.
bool replaced_cell(const char *p, MissingAsNaN which) {
    PyObject *cell = peek_object_cell(p);
    if (cell == nullptr) {
        return false;
    }
    return which == MissingAsNaN::kPandasNA ? is_pandas_na(cell) : is_missing_scalar(cell);
}

}  // namespace

std::optional<py::array> missing_as_nan(const py::handle &values, MissingAsNaN which) {
    if (!py::isinstance<py::array>(values)) {
        return std::nullopt;
    }
    const auto array = py::reinterpret_borrow<py::array>(values);
    if (classify_dtype(array.dtype()).family != CellFamily::Object) {
        return std::nullopt;
    }
    bool found = false;
    for_each_cell(ArrayView(array), [&](const char *p) {
        found = replaced_cell(p, which);
        return !found;
    });
    if (!found) {
        return std::nullopt;
    }
    // The array's own copy (its class, its cells), written here only: each
    // replaced cell gets the one NaN object.
    const py::object copied = array.attr("copy")();
    if (!py::isinstance<py::array>(copied) ||
        !py::reinterpret_borrow<py::array>(copied).writeable() ||
        classify_dtype(py::reinterpret_borrow<py::array>(copied).dtype()).family != CellFamily::Object) {
        throw py::type_error("the copy of an object array is not a writable object array");
    }
    const auto copy = py::reinterpret_borrow<py::array>(copied);
    const py::float_ nan(std::numeric_limits<double>::quiet_NaN());
    for_each_cell(ArrayView(copy), [&](const char *p) {
        if (replaced_cell(p, which)) {
            store_object_cell(const_cast<char *>(p), nan);
        }
        return true;
    });
    return copy;
}

}  // namespace kestro
