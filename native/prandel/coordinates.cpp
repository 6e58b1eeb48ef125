// is_longitude and is_latitude: a float column named like a coordinate whose
// every non-null value lies within the coordinate's bounds.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "common/array/column_view.hpp"
#include "common/data_utils.hpp"
#include "common/markers.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/module.hpp"
#include "prandel/predicates.hpp"

namespace kestro::prandel {
namespace {

using py::ssize_t;

struct Coordinate {
    const char *predicate;
    const char *keyword;        // tested first
    const char *short_keyword;  // tested when the keyword is absent
    int bound;                  // values must lie in [-bound, bound]
};

constexpr Coordinate kLongitude{"is_longitude", "longitude", "long", 180};
constexpr Coordinate kLatitude{"is_latitude", "latitude", "lat", 90};

// Cells per block of the range loop. Within a block the loop has no early
// exit and no branch, so the compiler vectorises it; the answer is checked
// between blocks, so an early value out of range still ends the scan early.
constexpr ssize_t kBlock = 4096;

// Every non-NaN value of the float column within [-bound, bound]: cells
// `count`, `stride` bytes apart (`Step`, when nonzero, is that stride known
// at compile time); `read` turns a cell into a double or long double.
template <ssize_t Step, typename T, typename Read>
bool floats_within(const char *data, ssize_t count, ssize_t stride, T bound, Read read) {
    const T low = -bound;
    const ssize_t step = Step ? Step : stride;
    for (ssize_t start = 0; start < count; start += kBlock) {
        const ssize_t end = std::min(count, start + kBlock);
        int outside = 0;
        for (ssize_t i = start; i < end; ++i) {
            const T value = read(data + i * step);
            // NaN compares false both ways: a missing value is never outside.
            outside |= static_cast<int>(value < low) | static_cast<int>(value > bound);
        }
        if (outside) {
            return false;
        }
    }
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
// Dense native-order float64 and float32 columns, `Lanes` cells per compare
// (GCC vector extensions, lowered to AVX2 or SSE2 by the functions below),
// two accumulators so that consecutive compares do not wait on each other.
// Vector compares are ordered, false for NaN, as the scalar loop's are.
template <typename T, int Lanes>
__attribute__((always_inline)) inline bool dense_within(const char *data, ssize_t count,
                                                        T bound) {
    typedef T Vector __attribute__((vector_size(sizeof(T) * Lanes)));
    using Mask = decltype(Vector{} < Vector{});
    constexpr ssize_t kStep = 2 * Lanes;
    const Vector high = Vector{} + bound;
    const Vector low = Vector{} - bound;
    for (ssize_t start = 0; start < count; start += kBlock) {
        const ssize_t end = std::min(count, start + kBlock);
        Mask a{};
        Mask b{};
        ssize_t i = start;
        for (; i + kStep <= end; i += kStep) {
            Vector v;
            Vector w;
            std::memcpy(&v, data + i * static_cast<ssize_t>(sizeof(T)), sizeof v);
            std::memcpy(&w, data + (i + Lanes) * static_cast<ssize_t>(sizeof(T)), sizeof w);
            a |= (v < low) | (v > high);
            b |= (w < low) | (w > high);
        }
        const Mask both = a | b;
        bool outside = false;
        for (int lane = 0; lane < Lanes; ++lane) {
            outside |= both[lane] != 0;
        }
        for (; i < end; ++i) {
            const T v = load_cell<T>(data + i * static_cast<ssize_t>(sizeof(T)));
            outside |= v < -bound || v > bound;
        }
        if (outside) {
            return false;
        }
    }
    return true;
}

__attribute__((target("avx2"))) bool dense_doubles_avx2(const char *d, ssize_t n, double b) {
    return dense_within<double, 4>(d, n, b);
}
__attribute__((target("avx2"))) bool dense_floats_avx2(const char *d, ssize_t n, float b) {
    return dense_within<float, 8>(d, n, b);
}

bool dense_doubles_within(const char *data, ssize_t count, double bound) {
    return __builtin_cpu_supports("avx2") ? dense_doubles_avx2(data, count, bound)
                                          : dense_within<double, 2>(data, count, bound);
}

bool dense_floats_within(const char *data, ssize_t count, float bound) {
    return __builtin_cpu_supports("avx2") ? dense_floats_avx2(data, count, bound)
                                          : dense_within<float, 4>(data, count, bound);
}
#endif

// The range test over a float column of any width, stride and byte order.
bool float_column_within(const TypedColumnView &column, double bound) {
    const CellType &type = column.type;
    const ssize_t count = column.size;
    const ssize_t stride = column.stride;
    const char *data = column.data;
    if (count == 0) {
        return true;
    }
#if defined(__x86_64__) || defined(__i386__)
    // The bounds (90, 180) are exact in float, so float cells compare with
    // them exactly as their double values would.
    if (!type.swapped && (type.itemsize == 8 || type.itemsize == 4) && !type.is_long_double() &&
        stride == type.itemsize) {
        WithoutGilFrom released(count);
        return type.itemsize == 8 ? dense_doubles_within(data, count, bound)
                                  : dense_floats_within(data, count, static_cast<float>(bound));
    }
#endif
    auto scan = [&](auto cell_size, auto wide_bound, auto read) {
        constexpr ssize_t kCell = decltype(cell_size)::value;
        WithoutGilFrom released(count);
        return stride == kCell ? floats_within<kCell>(data, count, stride, wide_bound, read)
                               : floats_within<0>(data, count, stride, wide_bound, read);
    };
    using Size2 = std::integral_constant<ssize_t, 2>;
    using Size4 = std::integral_constant<ssize_t, 4>;
    using Size8 = std::integral_constant<ssize_t, 8>;
    using SizeLong = std::integral_constant<ssize_t, sizeof(long double)>;
    const bool swapped = type.swapped;
    if (type.is_long_double()) {
        const long double wide = bound;
        return swapped ? scan(SizeLong{}, wide, [](const char *p) { return load_swapped<long double>(p); })
                       : scan(SizeLong{}, wide, [](const char *p) { return load_cell<long double>(p); });
    }
    switch (type.itemsize) {
        case 2:
            return swapped ? scan(Size2{}, bound, [](const char *p) {
                                 return half_to_double(load_swapped<std::uint16_t>(p));
                             })
                           : scan(Size2{}, bound, [](const char *p) {
                                 return half_to_double(load_cell<std::uint16_t>(p));
                             });
        case 4:
            return swapped ? scan(Size4{}, bound, [](const char *p) {
                                 return static_cast<double>(load_swapped<float>(p));
                             })
                           : scan(Size4{}, bound, [](const char *p) {
                                 return static_cast<double>(load_cell<float>(p));
                             });
        default:
            return swapped ? scan(Size8{}, bound, [](const char *p) { return load_swapped<double>(p); })
                           : scan(Size8{}, bound, [](const char *p) { return load_cell<double>(p); });
    }
}

// An exact Python int compared with the bound exactly, as Python compares
// int with int: ints too wide for 64 bits are out of range.
bool int_within(PyObject *value, int bound) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow) {
        return false;
    }
    checked_value(v);
    return v <= bound && v >= -bound;
}

// Every non-null cell x of the object column satisfies x <= bound and then
// x >= -bound, compared the way Python compares them; errors of a comparison
// propagate. Null cells are None, NaN floats, pd.NA and the NaT scalars.
// Exact float and int cells are compared directly (Python's answer for them
// is known and runs no code); every other cell goes through Python's
// comparison.
bool objects_within(const ObjectColumnView &column, int bound) {
    const py::int_ upper(bound);
    const py::int_ lower(-bound);
    const py::object floating = ns("np").attr("floating");
    const double fbound = bound;
    for (ssize_t i = 0; i < column.size; ++i) {
        PyObject *raw = column.peek(i);
        if (raw && PyFloat_CheckExact(raw)) {
            const double v = PyFloat_AS_DOUBLE(raw);
            if (v < -fbound || v > fbound) {
                return false;  // NaN is a missing value: never outside
            }
            continue;
        }
        if (raw && PyLong_CheckExact(raw)) {
            if (!int_within(raw, bound)) {
                return false;
            }
            continue;
        }
        if (!raw || raw == Py_None) {
            continue;  // an unset cell reads as None
        }
        // Held: the NaT test, isinstance, float() and the comparisons below
        // may run Python code, which may rewrite the column.
        const py::object cell = column.hold(i);
        if (is_missing_scalar(cell.ptr())) {
            continue;
        }
        if (PyFloat_Check(cell.ptr()) && std::isnan(PyFloat_AS_DOUBLE(cell.ptr()))) {
            continue;
        }
        if (checked_status(PyObject_IsInstance(cell.ptr(), floating.ptr()))) {
            const double value = checked_value(PyFloat_AsDouble(cell.ptr()));
            if (std::isnan(value)) {
                continue;
            }
        }
        if (!compares(cell, upper, Py_LE) || !compares(cell, lower, Py_GE)) {
            return false;
        }
    }
    return true;
}

// The range test over every value of the column; `own_array` is the
// column's own array when plain_series_array found one.
bool all_within(const py::object &column, const py::object &own_array, const Coordinate &c) {
    py::object converted = own_array.is_none() ? ns("np").attr("asarray")(column) : own_array;
    if (!py::isinstance<py::array>(converted)) {
        throw py::type_error(std::string(c.predicate) +
                             ": numpy.asarray of the column did not give an array");
    }
    const auto values = typed_column(converted);
    if (!values) {
        throw py::value_error(std::string(c.predicate) +
                              " takes a one-dimensional column; got an array of " +
                              std::to_string(py::reinterpret_borrow<py::array>(converted).ndim()) +
                              " dimensions");
    }
    if (values->type.family == CellFamily::Float) {
        return float_column_within(*values, c.bound);
    }
    if (values->holds_objects()) {
        return objects_within(values->objects(), c.bound);
    }
    const py::object objects = converted.attr("astype")(py::str("object"));
    const auto cells = object_column(objects);
    if (!cells) {
        throw py::type_error(std::string(c.predicate) + ": the column did not convert to objects");
    }
    return objects_within(*cells, c.bound);
}

// The numpy array of a non-empty pandas Series (the class itself, not a
// subclass) of a numpy dtype, without a copy; None for anything else. Its
// first cell is a Python float exactly when iloc[0] is one, and its cells
// are what numpy.asarray gives, at a fraction of the cost of either call.
py::object plain_series_array(const py::object &column) {
    py::object series = ns("pd").attr("Series");
    if (Py_TYPE(column.ptr()) != reinterpret_cast<PyTypeObject *>(series.ptr()) ||
        !py::isinstance<py::dtype>(column.attr("dtype"))) {
        return py::none();
    }
    py::object values = column.attr("to_numpy")();
    const auto cells = typed_column(values);
    if (!cells || cells->size == 0) {
        return py::none();
    }
    return values;
}

py::object coordinate_test(const py::object &column, const py::object &name,
                           const Coordinate &c) {
    py::object text = name.is_none() ? py::object(py::str(column.attr("name"))) : name;

    // Float test on the first value, or else on the dtype name. pd.NA, the
    // missing cell of current pandas, passes as NaN does; pandas' nullable
    // and Arrow floats count as their numpy counterparts.
    const py::object own_array = plain_series_array(column);
    py::object first = !own_array.is_none()
                           ? checked(PySequence_GetItem(own_array.ptr(), 0))
                       : py::isinstance(column, ns("pd").attr("Series"))
                           ? py::object(column.attr("iloc")[py::int_(0)])
                           : py::object(column[py::int_(0)]);
    if (!PyFloat_Check(first.ptr()) && !is_pandas_na(first.ptr()) &&
        !data_utils::dtype_text_in(ns("DataUtils").attr("FloatDataTypes")(), dtype_text(column))) {
        return py::bool_(false);
    }

    // Name test on the part before the first "(".
    py::object head = text.attr("split")("(")[py::int_(0)];
    if (!contains(head, py::str(c.keyword)) && !contains(head, py::str(c.short_keyword))) {
        return py::bool_(false);
    }

    return py::bool_(all_within(column, own_array, c));
}

}  // namespace

py::object is_longitude(const py::object &column, const py::object &name) {
    accept_input(column, "is_longitude", SparseInput::kRefused, FrameInput::kTaken);
    return coordinate_test(column, name, kLongitude);
}

py::object is_latitude(const py::object &column, const py::object &name) {
    accept_input(column, "is_latitude", SparseInput::kRefused, FrameInput::kTaken);
    return coordinate_test(column, name, kLatitude);
}

}  // namespace kestro::prandel
