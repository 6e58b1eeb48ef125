#include "common/array/dtype_helpers.hpp"

#include <pybind11/numpy.h>

#include <string>

#include "common/array/arrays.hpp"

namespace kestro::dtype_helpers {
namespace {

// pandas' nullable and Arrow-backed numeric and boolean dtypes, by their
// text, beside the numpy dtype each stands for.
struct Counterpart {
    std::string_view extension;
    std::string_view numpy;
};
constexpr Counterpart kCounterparts[] = {
    {"Int8", "int8"},           {"Int16", "int16"},           {"Int32", "int32"},
    {"Int64", "int64"},         {"UInt8", "uint8"},           {"UInt16", "uint16"},
    {"UInt32", "uint32"},       {"UInt64", "uint64"},         {"Float32", "float32"},
    {"Float64", "float64"},     {"boolean", "bool"},          {"int8[pyarrow]", "int8"},
    {"int16[pyarrow]", "int16"}, {"int32[pyarrow]", "int32"}, {"int64[pyarrow]", "int64"},
    {"uint8[pyarrow]", "uint8"}, {"uint16[pyarrow]", "uint16"}, {"uint32[pyarrow]", "uint32"},
    {"uint64[pyarrow]", "uint64"}, {"halffloat[pyarrow]", "float16"},
    {"float[pyarrow]", "float32"}, {"double[pyarrow]", "float64"}, {"bool[pyarrow]", "bool"},
};

// The text of an exact str (or of a str subclass) without a copy. (array/
// stands below the error route of py/errors.hpp: the failed call is thrown
// here as pybind11 throws it.)
std::string_view text_view(const py::handle &text) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) {
        throw py::error_already_set();
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace

bool is_text_dtype_name(std::string_view name) {
    return name == "object" || name == "str" || name == "string" || name == "string[pyarrow]" ||
           name == "large_string[pyarrow]";
}

bool is_text_dtype_name(const py::handle &name) { return is_text_dtype_name(text_view(name)); }

std::optional<std::string_view> numpy_counterpart_name(std::string_view dtype_text) {
    for (const Counterpart &pair : kCounterparts) {
        if (pair.extension == dtype_text) {
            return pair.numpy;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> numpy_counterpart_name(const py::handle &dtype_text) {
    return numpy_counterpart_name(text_view(dtype_text));
}

bool may_name_ordered_number(std::string_view text) {
    // numpy's kind letters for numbers (i, u, f, c), its one-letter type
    // codes for them, bool's '?', and the datetime and timedelta codes.
    constexpr std::string_view kNumberCodes = "iufcbBhHIlLqQnNpPedgFDG?Mm";
    return text.size() >= 2 && (text[0] == '<' || text[0] == '>') &&
           kNumberCodes.find(text[1]) != std::string_view::npos;
}

std::optional<std::string> native_order_name(const py::handle &dtype_text) {
    const std::string_view text = text_view(dtype_text);
    if (!may_name_ordered_number(text)) {
        return std::nullopt;
    }
    py::object read;
    try {
        read = py::dtype::from_args(py::reinterpret_borrow<py::object>(dtype_text));
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return std::nullopt;  // a text numpy reads as no dtype names none
    }
    std::string name = py::str(in_native_order(py::reinterpret_borrow<py::dtype>(read)));
    if (name == text) {
        return std::nullopt;
    }
    return name;
}

py::object numpy_counterpart(const py::handle &dtype) {
    if (!py::isinstance<py::dtype>(dtype)) {
        const py::str text = PyUnicode_Check(dtype.ptr()) ? py::reinterpret_borrow<py::str>(dtype)
                                                          : py::str(dtype);
        if (auto name = numpy_counterpart_name(text)) {
            return py::dtype(std::string(*name));
        }
        return py::reinterpret_borrow<py::object>(dtype);
    }
    // A column stored in the other byte order holds the same numbers.
    return in_native_order(py::reinterpret_borrow<py::dtype>(dtype));
}

}  // namespace kestro::dtype_helpers
