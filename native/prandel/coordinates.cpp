// is_longitude and is_latitude: a float column named like a coordinate whose
// every non-null value lies within the coordinate's bounds.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/arrays.hpp"
#include "common/errors.hpp"
#include "common/namespace.hpp"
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

// Every non-NaN value of the strided float column within [-bound, bound].
// `read` turns a cell into a float, double or long double.
template <typename Read>
bool floats_within(const char *data, ssize_t count, ssize_t stride, double bound, Read read) {
    for (ssize_t i = 0; i < count; ++i) {
        const auto value = read(data + i * stride);
        if (std::isnan(value)) {
            continue;  // a missing value
        }
        if (!(value <= bound && value >= -bound)) {
            return false;
        }
    }
    return true;
}

// The float column's answer, or false with `handled` unset when its width has
// no reader here.
bool float_column_within(const py::array &values, double bound, bool &handled) {
    const ssize_t itemsize = values.itemsize();
    const ssize_t count = values.shape(0);
    const ssize_t stride = values.strides(0);
    const char *data = static_cast<const char *>(values.data());
    handled = true;
    if (count == 0) {
        return true;
    }
    if (data == nullptr) {
        throw py::value_error("array reports elements but has no data buffer");
    }
    auto scan = [&](auto read) {
        if (count >= kReleaseGilFrom) {
            py::gil_scoped_release unlocked;
            return floats_within(data, count, stride, bound, read);
        }
        return floats_within(data, count, stride, bound, read);
    };
    switch (itemsize) {
        case 2:
            return scan([](const char *cell) { return half_to_double(load_cell<std::uint16_t>(cell)); });
        case 4:
            return scan([](const char *cell) { return load_cell<float>(cell); });
        case 8:
            return scan([](const char *cell) { return load_cell<double>(cell); });
        default:
            if (itemsize == static_cast<ssize_t>(sizeof(long double))) {
                return scan([](const char *cell) { return load_cell<long double>(cell); });
            }
            handled = false;
            return false;
    }
}

bool compares(const py::handle &value, const py::handle &bound, int op) {
    return truthy(checked(PyObject_RichCompare(value.ptr(), bound.ptr(), op)));
}

// Every non-null cell x of the object column satisfies x <= bound and then
// x >= -bound, compared the way Python compares them; errors of a comparison
// propagate. Null cells are None, pd.NA, pd.NaT and NaN floats.
bool objects_within(const py::array &values, int bound) {
    const py::int_ upper(bound);
    const py::int_ lower(-bound);
    py::object pd = ns("pd");
    const py::object na = pd.attr("NA");
    const py::object nat = pd.attr("NaT");
    const py::object floating = ns("np").attr("floating");
    const ssize_t count = values.shape(0);
    const ssize_t stride = values.strides(0);
    const char *data = static_cast<const char *>(values.data());
    for (ssize_t i = 0; i < count; ++i) {
        PyObject *raw = load_cell<PyObject *>(data + i * stride);
        if (!raw || raw == Py_None || raw == na.ptr() || raw == nat.ptr()) {
            continue;  // an unset cell reads as None
        }
        // Own a reference: the comparisons below may run arbitrary code.
        py::object cell = py::reinterpret_borrow<py::object>(raw);
        if (PyFloat_Check(raw) && std::isnan(PyFloat_AS_DOUBLE(raw))) {
            continue;
        }
        if (checked_status(PyObject_IsInstance(raw, floating.ptr()))) {
            const double value = checked_value(PyFloat_AsDouble(raw));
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

// The range test over every value of the column.
bool all_within(const py::object &column, const Coordinate &c) {
    py::object converted = ns("np").attr("asarray")(column);
    if (!py::isinstance<py::array>(converted)) {
        throw py::type_error(std::string(c.predicate) +
                             ": numpy.asarray of the column did not give an array");
    }
    py::array values = py::reinterpret_borrow<py::array>(converted);
    if (values.ndim() != 1) {
        throw py::value_error(std::string(c.predicate) +
                              " takes a one-dimensional column; got an array of " +
                              std::to_string(values.ndim()) + " dimensions");
    }
    py::dtype dt = values.dtype();
    if (dt.kind() == 'f') {
        if (!has_native_byte_order(dt)) {
            // A converted copy: the caller's array is never modified.
            values = values.attr("astype")(dt.attr("newbyteorder")("="));
        }
        bool handled = false;
        const bool within = float_column_within(values, c.bound, handled);
        if (handled) {
            return within;
        }
    }
    if (dt.kind() != 'O') {
        values = values.attr("astype")(py::str("object"));
    }
    return objects_within(values, c.bound);
}

py::object coordinate_test(const py::object &column, const py::object &name,
                           const Coordinate &c) {
    py::object text = name.is_none() ? py::object(py::str(column.attr("name"))) : name;

    // Float test on the first value, or else on the dtype name.
    py::object first = py::isinstance(column, ns("pd").attr("Series"))
                           ? py::object(column.attr("iloc")[py::int_(0)])
                           : py::object(column[py::int_(0)]);
    if (!PyFloat_Check(first.ptr()) &&
        !contains(ns("DataUtils").attr("FloatDataTypes")(), dtype_text(column))) {
        return py::bool_(false);
    }

    // Name test on the part before the first "(".
    py::object head = text.attr("split")("(")[py::int_(0)];
    if (!contains(head, py::str(c.keyword)) && !contains(head, py::str(c.short_keyword))) {
        return py::bool_(false);
    }

    return py::bool_(all_within(column, c));
}

}  // namespace

py::object is_longitude(const py::object &column, const py::object &name) {
    return coordinate_test(column, name, kLongitude);
}

py::object is_latitude(const py::object &column, const py::object &name) {
    return coordinate_test(column, name, kLatitude);
}

}  // namespace kestro::prandel
