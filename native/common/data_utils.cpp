#include "common/data_utils.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <optional>
#include <string>

#include "common/array/dtype_helpers.hpp"
#include "common/py/namespace.hpp"
#include "common/text/text_compare.hpp"

namespace kestro::data_utils {
namespace {

constexpr const char *kIntNames[] = {"intc",   "intp",  "int_",  "uint8", "uint16",
                                     "uint32", "uint64", "int8", "int16", "int32",
                                     "int64",  "short", "long",  "longlong"};
constexpr const char *kFloatNames[] = {"float16", "float32", "float64"};

template <size_t N>
void append_all(py::list &out, const char *const (&names)[N]) {
    for (const char *name : names) {
        out.append(py::str(name));
    }
}

// The numpy dtype name that `dtype_text` counts as where that is another
// text: the counterpart of a pandas nullable or Arrow number ("Int64" is
// "int64"), or the name in this machine's byte order of a numpy dtype written
// with its byte order (">f8" is "float64").
std::optional<std::string> counted_numpy_name(const py::str &dtype_text) {
    if (const auto counterpart = dtype_helpers::numpy_counterpart_name(dtype_text)) {
        return std::string(*counterpart);
    }
    return dtype_helpers::native_order_name(dtype_text);
}

}  // namespace

// --- dtypes read through Python ---------------------------------------------

bool is_text_dtype(const py::handle &dtype) {
    if (PyUnicode_Check(dtype.ptr())) {
        return dtype_helpers::is_text_dtype_name(dtype);
    }
    // No instance of a pandas dtype exists before pandas is loaded: pandas is
    // looked up, never imported, here.
    if (is_pandas_instance(dtype, "StringDtype")) {
        return true;
    }
    // An Arrow dtype is text when its Arrow type is a string or a large
    // string, which its text names.
    if (is_pandas_instance(dtype, "ArrowDtype")) {
        return dtype_helpers::is_text_dtype_name(py::str(dtype));
    }
    return equals_text(dtype, "object");
}

bool dtype_text_in(const py::handle &names, const py::str &dtype_text) {
    if (contains(names, dtype_text)) {
        return true;
    }
    const auto name = counted_numpy_name(dtype_text);
    return name && contains(names, py::str(*name));
}

bool dtype_text_is(const py::str &dtype_text, std::string_view name) {
    const auto counted = counted_numpy_name(dtype_text);
    return counted ? *counted == name : std::string(dtype_text) == name;
}

py::object extension_values(const py::handle &pandas, const py::object &column,
                            const py::object &dtype) {
    py::object values = pandas.attr("array")(column, py::arg("dtype") = dtype);
    const auto name = dtype_helpers::numpy_counterpart_name(py::str(values.attr("dtype")));
    if (!name) {
        return import_from("numpy", "asarray")(values);
    }
    py::dtype target{std::string(*name)};
    const char kind = target.kind();
    if ((kind == 'i' || kind == 'u' || kind == 'b') &&
        truthy(values.attr("isna")().attr("any")())) {
        target = py::dtype("float64");
    }
    return values.attr("to_numpy")(py::arg("dtype") = target, py::arg("na_value") = py::float_(NAN));
}

// --- the shared content of DataUtils -----------------------------------------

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

void add_dtype_lists(ClassBuilder &builder, const char *module_name) {
    builder.staticmethod("NumericDataTypes", &numeric_dtype_names)
        .staticmethod("IntDataTypes", &int_dtype_names)
        .staticmethod("FloatDataTypes", &float_dtype_names)
        .staticmethod(
            "get_basic_types",
            [module_name](const py::object &cat) { return get_basic_types(module_name, cat); },
            py::arg("cat"));
}

void add_unique_column_name(ClassBuilder &builder, const char *module_name) {
    builder.staticmethod(
        "get_unique_column_name",
        [module_name](const py::object &proposed_name, const py::object &existing_name_list) {
            return get_unique_column_name(module_name, proposed_name, existing_name_list);
        },
        py::arg("proposed_name"), py::arg("existing_name_list"));
}

py::object to_datetime_quietly(const py::handle &pandas, const py::object &column) {
    return within(import_from("warnings", "catch_warnings")(), [&] {
        import_from("warnings", "filterwarnings")("ignore",
                                                  py::arg("message") = "Could not infer format",
                                                  py::arg("category") = builtin("UserWarning"));
        return py::object(pandas.attr("to_datetime")(column));
    });
}

}  // namespace kestro::data_utils
