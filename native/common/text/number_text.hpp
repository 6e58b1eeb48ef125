// Whether a text reads as an integer or as a float to the interpreter: what
// int(text) and float(text) accept, without calling them for ordinary texts.
//
// Runs natively: ASCII texts, following the interpreter's grammar exactly
// (surrounding C whitespace, one sign, single underscores
// between digits, "inf"/"infinity"/"nan" in any case for floats, the digit
// limit of int() left to the interpreter by deferring texts of more than 640
// digits). Fallback: non-ASCII texts (other decimal digits, Unicode spaces),
// very long integer texts and str subclasses other than numpy.str_ are handed
// to int()/float() themselves, catching ValueError only. So every answer is
// the interpreter's; errors other than ValueError (MemoryError) propagate as
// py::error_already_set.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>

namespace kestro {
namespace py = pybind11;

// The answer for the ASCII text [text, text + size), or std::nullopt when it
// must come from the interpreter.
std::optional<bool> ascii_reads_as_int(const char *text, std::size_t size);
bool ascii_reads_as_float(const char *text, std::size_t size);

// int(text) / float(text) succeed for the str (or str subclass) `text`.
bool text_reads_as_int(PyObject *text);
bool text_reads_as_float(PyObject *text);

// int(value) / float(value) succeed, for any value: an exact int (float)
// needs no conversion, texts go through the two functions above, everything
// else through the interpreter's conversion. Only ValueError means "no".
bool value_reads_as_int(PyObject *value);
bool value_reads_as_float(PyObject *value);

// Whether `text` (a str) contains the character c (ASCII), by code points.
bool text_contains_ascii(PyObject *text, char c);

}  // namespace kestro
