// The values of a fitted keyed Series (Frequency's hsh_, a group-by's aggs)
// as the native lookups (keyed_text_lookup.cpp, keyed_arrow.cpp) write them
// out for every row: int64 or float64 numbers in native byte order, or
// objects, read in place from the numpy array of the Series' values.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "common/array/column_view.hpp"
#include "tolvane/group_keys.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

struct FittedValues {
    enum class Kind { kInt64, kFloat64, kObjects };
    Kind kind = Kind::kFloat64;
    py::object array;          // the numpy values, kept alive for the views below
    NumericColumn numbers;     // kInt64 and kFloat64
    ObjectColumnView objects;  // kObjects

    // The values held by `array`; nothing for any dtype but int64, float64
    // (native byte order) and object, or more than one dimension.
    static std::optional<FittedValues> of(py::object array) {
        const auto view = typed_column(array);
        if (!view) {
            return std::nullopt;
        }
        FittedValues values;
        if (view->holds_objects()) {
            values.kind = Kind::kObjects;
            values.objects = view->objects();
        } else {
            const auto numbers = numeric_column(array);
            if (!numbers) {
                return std::nullopt;
            }
            values.numbers = *numbers;
            values.kind = numbers->kind == NumericKind::Int64 ? Kind::kInt64 : Kind::kFloat64;
        }
        values.array = std::move(array);
        return values;
    }

    py::ssize_t size() const { return kind == Kind::kObjects ? objects.size : numbers.size; }

    // The number at fitted position p as a float64, NaN where p < 0 (a key
    // not among the fitted ones, or missing).
    double real_at(py::ssize_t p) const { return p < 0 ? kNaN : double_at(numbers, p); }

    // The object at fitted position p (borrowed: `array` holds it), `nan`
    // where p < 0, None for an empty slot.
    PyObject *object_at(py::ssize_t p, PyObject *nan) const {
        PyObject *value = p < 0 ? nan : objects.peek(p);
        return value ? value : Py_None;
    }
};

}  // namespace kestro::tolvane
