#include "common/array/dtype_helpers.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <string>

#include "common/py/namespace.hpp"
#include "common/text/text_compare.hpp"

namespace kestro::dtype_helpers {
namespace {

constexpr const char *kIntNames[] = {"intc",   "intp",  "int_",  "uint8", "uint16",
                                     "uint32", "uint64", "int8", "int16", "int32",
                                     "int64",  "short", "long",  "longlong"};
constexpr const char *kFloatNames[] = {"float16", "float32", "float64"};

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

// The text of an exact str (or of a str subclass) without a copy.
std::string_view text_view(const py::handle &text) {
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) {
        throw py::error_already_set();
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

template <size_t N>
void append_all(py::list &out, const char *const (&names)[N]) {
    for (const char *name : names) {
        out.append(py::str(name));
    }
}

}  // namespace

bool is_text_dtype_name(std::string_view name) {
    return name == "object" || name == "str" || name == "string" || name == "string[pyarrow]" ||
           name == "large_string[pyarrow]";
}

bool is_text_dtype(const py::handle &dtype) {
    if (PyUnicode_Check(dtype.ptr())) {
        return is_text_dtype_name(text_view(dtype));
    }
    // No instance of a pandas dtype exists before pandas is loaded: pandas is
    // looked up, never imported, here.
    if (is_pandas_instance(dtype, "StringDtype")) {
        return true;
    }
    // An Arrow dtype is text when its Arrow type is a string or a large
    // string, which its text names.
    if (is_pandas_instance(dtype, "ArrowDtype")) {
        return is_text_dtype_name(text_view(py::str(dtype)));
    }
    return equals_text(dtype, "object");
}

std::optional<std::string_view> numpy_counterpart_name(std::string_view dtype_text) {
    for (const Counterpart &pair : kCounterparts) {
        if (pair.extension == dtype_text) {
            return pair.numpy;
        }
    }
    return std::nullopt;
}

py::object numpy_counterpart(const py::handle &dtype) {
    if (!py::isinstance<py::dtype>(dtype)) {
        const py::str text = PyUnicode_Check(dtype.ptr()) ? py::reinterpret_borrow<py::str>(dtype)
                                                          : py::str(dtype);
        if (auto name = numpy_counterpart_name(text_view(text))) {
            return py::dtype(std::string(*name));
        }
    }
    return py::reinterpret_borrow<py::object>(dtype);
}

bool dtype_text_in(const py::handle &names, const py::str &dtype_text) {
    if (contains(names, dtype_text)) {
        return true;
    }
    const auto name = numpy_counterpart_name(text_view(dtype_text));
    return name && contains(names, py::str(name->data(), name->size()));
}

py::object extension_values(const py::handle &pandas, const py::object &column,
                            const py::object &dtype) {
    py::object values = pandas.attr("array")(column, py::arg("dtype") = dtype);
    const auto name = numpy_counterpart_name(text_view(py::str(values.attr("dtype"))));
    if (!name) {
        return py::module_::import("numpy").attr("asarray")(values);
    }
    py::dtype target{std::string(*name)};
    const char kind = target.kind();
    if ((kind == 'i' || kind == 'u' || kind == 'b') &&
        truthy(values.attr("isna")().attr("any")())) {
        target = py::dtype("float64");
    }
    return values.attr("to_numpy")(py::arg("dtype") = target, py::arg("na_value") = py::float_(NAN));
}

py::list numeric_dtype_names() {
    py::list out;
    append_all(out, kIntNames);
    append_all(out, kFloatNames);
    return out;
}

py::list int_dtype_names() {
    py::list out;
    append_all(out, kIntNames);
    return out;
}

py::list float_dtype_names() {
    py::list out;
    append_all(out, kFloatNames);
    return out;
}

py::list get_basic_types(const char *module_name, const py::object &cat) {
    const char *list_method = nullptr;
    if (equals_text(cat, "numeric")) {
        list_method = "NumericDataTypes";
    } else if (equals_text(cat, "float")) {
        list_method = "FloatDataTypes";
    } else if (equals_text(cat, "int") || equals_text(cat, "integer")) {
        list_method = "IntDataTypes";
    }
    if (!list_method) {
        py::list single;
        single.append(cat);
        return single;
    }
    return module_attr(module_name, "DataUtils").attr(list_method)();
}

py::object get_unique_column_name(const char *module_name, const py::object &proposed_name,
                                  const py::object &existing_name_list) {
    py::object candidate = proposed_name;
    while (true) {
        if (!contains(existing_name_list, candidate)) {
            return candidate;
        }
        py::object digit = module_attr(module_name, "random").attr("randint")(0, 9);
        // Python's `+`, so a name that is not text fails as it would there.
        candidate = candidate + py::str("-") + py::str(digit);
    }
}

}  // namespace kestro::dtype_helpers
