// Per-text kernels that give the answers of Python's own str methods and
// conversions without a Python call per text.
//
// What runs natively:
//   - float(text) for ASCII texts in Python's float grammar (optional sign,
//     digits with an optional point, optional exponent, or inf / infinity /
//     nan in any case, surrounded by C whitespace, as float() strips from an
//     ASCII text). Up to 19 digits below 2^53 scaled by at most 10^22 are
//     converted exactly with one multiplication or division; other digits
//     with std::from_chars. Both are correctly rounded like CPython's own
//     parser, so the doubles are identical.
//   - text.isalnum(), "".join(text.split()) (every whitespace character
//     removed) and text.encode() (UTF-8), on the code points of a str read
//     through PyUnicode_KIND / PyUnicode_DATA.
//   - int(hashlib.md5(text.encode()).hexdigest(), 16), from the same code
//     points (ASCII texts hashed in place), without leaving a cached UTF-8
//     copy inside the str as PyUnicode_AsUTF8AndSize would.
// Fallback: parse_float_ascii answers "not decided" for anything else
// (underscores, non-ASCII digits, overflow to infinity, underflow, texts
// outside the grammar); the caller then asks Python's float(), which also
// produces Python's own error message. utf8_encode falls back to
// PyUnicode_AsUTF8String for lone surrogates so the UnicodeEncodeError is
// Python's; md5_int reports it the same way.
// Nothing here keeps state; nothing writes to the texts it reads.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>

namespace kestro {

// float() of the `size` bytes at `text` when they are ASCII in Python's float
// grammar and convert to a finite double (or are inf / nan spelled out);
// std::nullopt when Python has to decide.
std::optional<double> parse_float_ascii(const char *text, std::size_t size);

// The first `length` code points of a str object, read in place.
struct CodePoints {
    explicit CodePoints(PyObject *text)
        : kind(PyUnicode_KIND(text)), data(PyUnicode_DATA(text)), length(PyUnicode_GET_LENGTH(text)) {}
    Py_UCS4 at(Py_ssize_t i) const { return PyUnicode_READ(kind, data, i); }

    int kind;
    const void *data;
    Py_ssize_t length;
};

// The length of `text` without its trailing NUL code points: numpy's
// fixed-width unicode type drops them, so a text stored there ends before them.
Py_ssize_t length_without_trailing_nuls(const CodePoints &text);

// text.isalnum() over the first `text.length` code points.
bool is_alnum(const CodePoints &text);

// Whether any of the code points is whitespace as str.split() sees it.
bool has_whitespace(const CodePoints &text);

// "".join(text.split()) over the first `text.length` code points: a new str
// (canonical representation). Returns nullptr with a Python error set on
// memory failure.
PyObject *without_whitespace(const CodePoints &text);

// text.encode() (UTF-8) of the code points, written to `out` (replaced).
// Returns false with Python's UnicodeEncodeError set for a lone surrogate;
// `source` is the str the code points belong to, used for that error.
bool utf8_encode(const CodePoints &text, PyObject *source, std::string &out);

// int(hashlib.md5(text.encode()).hexdigest(), 16) for a str `text` (new
// reference); `buffer` is scratch space for the UTF-8 form. Returns nullptr
// with Python's UnicodeEncodeError set for a lone surrogate.
PyObject *md5_int(PyObject *text, std::string &buffer);

}  // namespace kestro
