#include "common/text/number_text.hpp"

#include "common/text/float_text.hpp"

#include <string_view>

namespace kestro {
namespace {

// Beyond this many digits int() checks its digit limit (a setting of the
// interpreter), so the answer is left to int() itself.
constexpr long kDigitLimitCheckedFrom = 640;

// --- asking the interpreter --------------------------------------------------------

// Runs a conversion result: true when it succeeded, false on ValueError.
bool succeeded(PyObject *converted) {
    if (py::reinterpret_steal<py::object>(converted)) {
        return true;
    }
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        return false;
    }
    throw py::error_already_set();
}

// Exact str, or numpy.str_ (which converts through its str value): the texts
// whose characters are read directly.
bool plain_text(PyObject *text) {
    if (PyUnicode_CheckExact(text)) {
        return true;
    }
    return PyUnicode_Check(text) && std::string_view(Py_TYPE(text)->tp_name) == "numpy.str_";
}

}  // namespace

std::optional<bool> ascii_reads_as_int(const char *p, std::size_t size) {
    const char *end = p + size;
    float_text::strip(p, end);
    float_text::read_sign(p, end);
    const long digits = float_text::digit_run<true>(p, end);
    if (digits > kDigitLimitCheckedFrom && p == end) {
        return std::nullopt;
    }
    return digits > 0 && p == end;
}

bool ascii_reads_as_float(const char *p, std::size_t size) {
    const char *end = p + size;
    float_text::strip(p, end);
    float_text::read_sign(p, end);
    return float_text::special_word(p, end).has_value() ||
           float_text::is_decimal</*Underscores=*/true>(p, end);
}

bool text_reads_as_int(PyObject *text) {
    if (plain_text(text) && PyUnicode_IS_ASCII(text)) {
        const auto answer =
            ascii_reads_as_int(static_cast<const char *>(PyUnicode_DATA(text)),
                               static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
        if (answer) {
            return *answer;
        }
    }
    return succeeded(PyNumber_Long(text));
}

bool text_reads_as_float(PyObject *text) {
    if (plain_text(text) && PyUnicode_IS_ASCII(text)) {
        return ascii_reads_as_float(static_cast<const char *>(PyUnicode_DATA(text)),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    }
    return succeeded(PyNumber_Float(text));
}

bool value_reads_as_int(PyObject *value) {
    if (PyLong_CheckExact(value)) {
        return true;
    }
    if (PyUnicode_Check(value)) {
        return text_reads_as_int(value);
    }
    return succeeded(PyNumber_Long(value));
}

bool value_reads_as_float(PyObject *value) {
    if (PyFloat_CheckExact(value)) {
        return true;
    }
    if (PyUnicode_Check(value)) {
        return text_reads_as_float(value);
    }
    return succeeded(PyNumber_Float(value));
}

bool text_contains_ascii(PyObject *text, char c) {
    const Py_ssize_t found =
        PyUnicode_FindChar(text, static_cast<Py_UCS4>(c), 0, PyUnicode_GET_LENGTH(text), 1);
    if (found == -2) {
        throw py::error_already_set();
    }
    return found >= 0;
}

}  // namespace kestro
