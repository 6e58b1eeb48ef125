#include "common/array/dtype_helpers.hpp"

#include "common/py/namespace.hpp"
#include "common/text/text_compare.hpp"

namespace kestro::dtype_helpers {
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

}  // namespace

bool is_text_dtype_name(std::string_view name) {
    return name == "object" || name == "str" || name == "string";
}

bool is_text_dtype(const py::handle &dtype) {
    if (PyUnicode_Check(dtype.ptr())) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(dtype.ptr(), &size);
        if (!text) {
            throw py::error_already_set();
        }
        return is_text_dtype_name(std::string_view(text, static_cast<std::size_t>(size)));
    }
    // No instance of pandas' string dtype can exist before pandas is loaded,
    // so pandas is looked up, never imported, here.
    PyObject *pandas = PyImport_GetModule(py::str("pandas").ptr());
    if (!pandas && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    if (pandas) {
        py::object pandas_module = py::reinterpret_steal<py::object>(pandas);
        py::object string_dtype = py::getattr(pandas_module, "StringDtype", py::none());
        if (!string_dtype.is_none() &&
            checked_status(PyObject_IsInstance(dtype.ptr(), string_dtype.ptr())) == 1) {
            return true;
        }
    }
    return equals_text(dtype, "object");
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
