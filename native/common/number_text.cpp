#include "common/number_text.hpp"

#include <string_view>

namespace kestro {
namespace {

// --- the grammar ---------------------------------------------------------------

// The whitespace int() and float() strip from an ASCII text: the C set only
// (the separators \x1c-\x1f, which str.isspace() accepts, stay and make the
// text invalid; only non-ASCII texts have them turned into spaces first).
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Strips surrounding whitespace in place.
void strip(const char *&p, const char *&end) {
    while (p < end && is_space(static_cast<unsigned char>(*p))) {
        ++p;
    }
    while (end > p && is_space(static_cast<unsigned char>(end[-1]))) {
        --end;
    }
}

// Reads digits with single underscores between them ("1_000"); returns the
// number of digits read (0 when there is no digit at p) or -1 when an
// underscore is misplaced.
long digit_part(const char *&p, const char *end) {
    long digits = 0;
    while (p < end) {
        if (is_digit(static_cast<unsigned char>(*p))) {
            ++digits;
            ++p;
        } else if (*p == '_' && digits > 0 && p + 1 < end &&
                   is_digit(static_cast<unsigned char>(p[1]))) {
            ++p;
        } else {
            break;
        }
    }
    if (p < end && *p == '_') {
        return -1;
    }
    return digits;
}

bool equals_nocase(const char *p, const char *end, const char *word) {
    for (; p < end && *word; ++p, ++word) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != *word) {
            return false;
        }
    }
    return p == end && *word == '\0';
}

// Beyond this many digits int() checks its digit limit (a setting of the
// interpreter), so the answer is left to int() itself.
constexpr long kDigitLimitCheckedFrom = 640;

// --- asking the interpreter --------------------------------------------------------

// Runs a conversion result: true when it succeeded, false on ValueError.
bool succeeded(PyObject *converted) {
    if (converted) {
        Py_DECREF(converted);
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
    strip(p, end);
    if (p < end && (*p == '+' || *p == '-')) {
        ++p;
    }
    const long digits = digit_part(p, end);
    if (digits > kDigitLimitCheckedFrom && p == end) {
        return std::nullopt;
    }
    return digits > 0 && p == end;
}

bool ascii_reads_as_float(const char *p, std::size_t size) {
    const char *end = p + size;
    strip(p, end);
    if (p < end && (*p == '+' || *p == '-')) {
        ++p;
    }
    if (equals_nocase(p, end, "inf") || equals_nocase(p, end, "infinity") ||
        equals_nocase(p, end, "nan")) {
        return true;
    }
    const long whole = digit_part(p, end);
    if (whole < 0) {
        return false;
    }
    long fraction = 0;
    if (p < end && *p == '.') {
        ++p;
        fraction = digit_part(p, end);
        if (fraction < 0) {
            return false;
        }
    }
    if (whole + fraction == 0) {
        return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (digit_part(p, end) <= 0) {
            return false;
        }
    }
    return p == end;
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
