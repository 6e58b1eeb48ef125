#include "common/py/function_object.hpp"

#include "common/py/errors.hpp"

#include <structmember.h>

#include <algorithm>
#include <memory>

namespace kestro {
namespace {

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject *implementation;
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    PyObject *dict;  // attributes set by decorators (abc.abstractmethod, ...)
    PyObject *text_signature;
    CallShape *shape;  // owned
    bool reading_text_signature;  // see function_signature
};

// --- binding arguments as CPython binds them to a Python function --------------
//
// The checks and their order follow CPython's own (keywords first, then the
// count of positional arguments, then missing positional, then missing
// keyword-only parameters), and so do the messages, word for word.

// These helpers set a Python error and return an empty object on failure:
// they run inside the type's call slot, which reports errors that way.

// A new reference to the result of a C API call, or an empty object when the
// call failed (its error set).
py::object owned(PyObject *result) { return py::reinterpret_steal<py::object>(result); }

py::object quoted(const std::string &name) {
    const py::object text =
        owned(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    return text ? owned(PyObject_Repr(text.ptr())) : py::object();
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
py::object name_list(const std::vector<std::string> &names) {
    std::vector<py::object> parts;
    for (const auto &name : names) {
        parts.push_back(quoted(name));
        if (!parts.back()) {
            return py::object();
        }
    }
    const size_t n = parts.size();
    if (n == 1) {
        return owned(PyUnicode_FromFormat("%U", parts[0].ptr()));
    }
    if (n == 2) {
        return owned(PyUnicode_FromFormat("%U and %U", parts[0].ptr(), parts[1].ptr()));
    }
    py::object text = owned(PyUnicode_FromString(""));
    for (size_t i = 0; text && i + 2 < n; ++i) {
        text = owned(PyUnicode_FromFormat("%U%U, ", text.ptr(), parts[i].ptr()));
    }
    if (text) {
        text = owned(PyUnicode_FromFormat("%U%U, and %U", text.ptr(), parts[n - 2].ptr(),
                                          parts[n - 1].ptr()));
    }
    return text;
}

void missing(const FunctionObject *fn, const std::vector<std::string> &names, const char *kind) {
    const py::object listed = name_list(names);
    if (!listed) {
        return;
    }
    const int count = static_cast<int>(names.size());
    PyErr_Format(PyExc_TypeError, "%U() missing %i required %s argument%s: %U", fn->qualname,
                 count, kind, count == 1 ? "" : "s", listed.ptr());
}

bool same_name(PyObject *keyword, const std::string &name) {
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (!utf8) {
        PyErr_Clear();  // a keyword without a UTF-8 form names no parameter
        return false;
    }
    return static_cast<size_t>(size) == name.size() && name.compare(0, name.size(), utf8, size) == 0;
}

// Returns true when the arguments bind; otherwise sets TypeError.
bool arguments_bind(const FunctionObject *fn, Py_ssize_t nargs, PyObject *kwnames) {
    const CallShape &s = *fn->shape;
    const Py_ssize_t positional = s.positional;
    const Py_ssize_t total = static_cast<Py_ssize_t>(s.names.size());
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    Py_ssize_t defaults = 0;
    for (Py_ssize_t i = 0; i < positional; ++i) {
        defaults += s.has_default[static_cast<size_t>(i)] ? 1 : 0;
    }
    bool required_keyword_only = false;
    for (Py_ssize_t i = positional; i < total; ++i) {
        required_keyword_only |= !s.has_default[static_cast<size_t>(i)];
    }
    // The common case: positional arguments only, within range.
    if (nkw == 0 && nargs >= positional - defaults && (nargs <= positional || s.varargs) &&
        !required_keyword_only) {
        return true;
    }

    std::vector<char> filled(static_cast<size_t>(total), 0);
    std::fill_n(filled.begin(), std::min(nargs, positional), 1);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *keyword = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(keyword)) {
            PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", fn->qualname);
            return false;
        }
        Py_ssize_t j = s.positional_only;
        while (j < total && !same_name(keyword, s.names[static_cast<size_t>(j)])) {
            ++j;
        }
        if (j == total) {
            if (s.varkw) {
                continue;
            }
            std::vector<std::string> by_keyword;
            for (Py_ssize_t other = 0; other < nkw; ++other) {
                PyObject *name = PyTuple_GET_ITEM(kwnames, other);
                for (Py_ssize_t p = 0; p < s.positional_only; ++p) {
                    if (PyUnicode_Check(name) && same_name(name, s.names[static_cast<size_t>(p)])) {
                        by_keyword.push_back(s.names[static_cast<size_t>(p)]);
                    }
                }
            }
            if (!by_keyword.empty()) {
                std::string joined;
                for (const auto &name : by_keyword) {
                    joined += (joined.empty() ? "" : ", ") + name;
                }
                PyErr_Format(PyExc_TypeError,
                             "%U() got some positional-only arguments passed as keyword "
                             "arguments: '%s'",
                             fn->qualname, joined.c_str());
                return false;
            }
            PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                         fn->qualname, keyword);
            return false;
        }
        if (filled[static_cast<size_t>(j)]) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                         fn->qualname, keyword);
            return false;
        }
        filled[static_cast<size_t>(j)] = 1;
    }

    if (nargs > positional && !s.varargs) {
        Py_ssize_t keyword_only_given = 0;
        for (Py_ssize_t i = positional; i < total; ++i) {
            keyword_only_given += filled[static_cast<size_t>(i)];
        }
        const py::object range =
            owned(defaults ? PyUnicode_FromFormat("from %zd to %zd", positional - defaults, positional)
                           : PyUnicode_FromFormat("%zd", positional));
        if (!range) {
            return false;
        }
        const bool plural = defaults || positional != 1;
        const py::object keyword_only = owned(
            keyword_only_given
                ? PyUnicode_FromFormat(" positional argument%s (and %zd keyword-only argument%s)",
                                       nargs != 1 ? "s" : "", keyword_only_given,
                                       keyword_only_given != 1 ? "s" : "")
                : PyUnicode_FromString(""));
        if (keyword_only) {
            PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given",
                         fn->qualname, range.ptr(), plural ? "s" : "", nargs, keyword_only.ptr(),
                         nargs == 1 && !keyword_only_given ? "was" : "were");
        }
        return false;
    }

    std::vector<std::string> absent;
    for (Py_ssize_t i = nargs; i < positional - defaults; ++i) {
        if (!filled[static_cast<size_t>(i)]) {
            absent.push_back(s.names[static_cast<size_t>(i)]);
        }
    }
    if (!absent.empty()) {
        missing(fn, absent, "positional");
        return false;
    }
    for (Py_ssize_t i = positional; i < total; ++i) {
        if (!filled[static_cast<size_t>(i)] && !s.has_default[static_cast<size_t>(i)]) {
            absent.push_back(s.names[static_cast<size_t>(i)]);
        }
    }
    if (!absent.empty()) {
        missing(fn, absent, "keyword-only");
        return false;
    }
    return true;
}

// Arguments that bind but that the implementation cannot convert (a C++
// parameter of type double given a str, ...) make pybind11 list its
// overloads; the caller gets a plain TypeError naming the argument types.
void replace_conversion_error(const FunctionObject *fn, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
        return;
    }
    {
        PyObject *fetched[3];
        PyErr_Fetch(&fetched[0], &fetched[1], &fetched[2]);
        PyErr_NormalizeException(&fetched[0], &fetched[1], &fetched[2]);
        py::object type = owned(fetched[0]);
        py::object value = owned(fetched[1]);
        py::object traceback = owned(fetched[2]);
        bool replace = false;
        if (value) {
            const py::object text = owned(PyObject_Str(value.ptr()));
            const py::object impl_name = owned(PyObject_GetAttrString(fn->implementation, "__name__"));
            if (text && impl_name) {
                const py::object prefix = owned(
                    PyUnicode_FromFormat("%U(): incompatible function arguments", impl_name.ptr()));
                replace = prefix &&
                          PyUnicode_Tailmatch(text.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1) == 1;
            }
            PyErr_Clear();
        }
        if (!replace) {
            PyErr_Restore(type.release().ptr(), value.release().ptr(), traceback.release().ptr());
            return;
        }
    }  // the error caught is dropped here, before the new one is set
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    std::string types;
    for (Py_ssize_t i = 0; i < nargs + nkw; ++i) {
        types += (i ? ", " : "") + std::string(Py_TYPE(args[i])->tp_name);
    }
    PyErr_Format(PyExc_TypeError, "%U() cannot take arguments of the types given (%s)",
                 fn->qualname, types.c_str());
}

PyObject *function_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf,
                              PyObject *kwnames) {
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (fn->shape->known && !arguments_bind(fn, nargs, kwnames)) {
        return nullptr;
    }
    PyObject *result = PyObject_Vectorcall(fn->implementation, args, nargsf, kwnames);
    if (!result) {
        replace_conversion_error(fn, args, nargs, kwnames);
    }
    return result;
}

// --- the type's slots ----------------------------------------------------------
//
// The slots below follow the C API's protocol for a type's slots: they return
// new references and release the object's members by hand.

// Binds like a Python function: looked up on an instance it gives a bound
// method, looked up on the class it gives itself.
PyObject *function_get(PyObject *self, PyObject *instance, PyObject * /*owner*/) {
    if (instance == nullptr || instance == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, instance);
}

PyObject *function_repr(PyObject *self) {
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    return PyUnicode_FromFormat("<function %U at %p>", fn->qualname, self);
}

// Pickled by reference: the name is looked up under __qualname__ in the
// module named by __module__.
PyObject *function_reduce(PyObject *self, PyObject * /*unused*/) {
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    Py_INCREF(fn->qualname);
    return fn->qualname;
}

void function_dealloc(PyObject *self) {
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    Py_XDECREF(fn->implementation);
    Py_XDECREF(fn->name);
    Py_XDECREF(fn->qualname);
    Py_XDECREF(fn->module);
    Py_XDECREF(fn->doc);
    Py_XDECREF(fn->dict);
    Py_XDECREF(fn->text_signature);
    delete fn->shape;
    Py_TYPE(self)->tp_free(self);
}

// --- annotations in inspect.signature ---------------------------------------
//
// Annotations live in __dict__["__annotations__"] (parameter name -> object,
// plus "return"), as set by record_annotations. inspect.signature shows them
// the way it shows a Python function's. The parameters and their defaults
// still come from __text_signature__ alone, whose grammar takes no
// annotations: while this getter asks inspect for the signature it answers
// None, so inspect reads the text; the annotations are then laid onto the
// result. Without recorded annotations, or with a __signature__ stored in
// __dict__ (the way one overrides a Python function's), no work is done.

PyObject *function_signature(PyObject *self, void * /*closure*/) {
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    if (fn->dict) {
        if (PyObject *stored = PyDict_GetItemString(fn->dict, "__signature__")) {
            Py_INCREF(stored);  // a getter returns a new reference (the slot's protocol)
            return stored;
        }
    }
    PyObject *recorded = fn->dict ? PyDict_GetItemString(fn->dict, "__annotations__") : nullptr;
    if (!recorded || !PyDict_Check(recorded) || PyDict_GET_SIZE(recorded) == 0 ||
        fn->reading_text_signature) {
        Py_RETURN_NONE;
    }
    try {
        py::dict annotations = py::reinterpret_borrow<py::dict>(recorded);
        py::object inspect = py::module_::import("inspect");
        py::object plain;
        fn->reading_text_signature = true;
        try {
            plain = inspect.attr("signature")(py::handle(self));
        } catch (...) {
            fn->reading_text_signature = false;
            throw;
        }
        fn->reading_text_signature = false;
        py::list parameters;
        for (py::handle parameter : plain.attr("parameters").attr("values")()) {
            py::object name = parameter.attr("name");
            if (annotations.contains(name)) {
                parameters.append(
                    parameter.attr("replace")(py::arg("annotation") = annotations[name]));
            } else {
                parameters.append(parameter);
            }
        }
        py::object return_annotation = annotations.contains("return")
                                           ? py::object(annotations["return"])
                                           : inspect.attr("Signature").attr("empty");
        return plain
            .attr("replace")(py::arg("parameters") = parameters,
                             py::arg("return_annotation") = return_annotation)
            .release()
            .ptr();
    } catch (py::error_already_set &e) {
        e.restore();
        return nullptr;
    }
}

// Assigning __signature__ stores it in __dict__, as on a Python function.
int function_set_signature(PyObject *self, PyObject *value, void * /*closure*/) {
    const py::object dict = owned(PyObject_GenericGetDict(self, nullptr));
    if (!dict) {
        return -1;
    }
    return value ? PyDict_SetItemString(dict.ptr(), "__signature__", value)
                 : PyDict_DelItemString(dict.ptr(), "__signature__");
}

// Like a Python function, it takes arbitrary attributes.
PyGetSetDef function_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__signature__", function_signature, function_set_signature, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef function_members[] = {
    {"__name__", T_OBJECT, offsetof(FunctionObject, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(FunctionObject, qualname), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(FunctionObject, module), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), READONLY, nullptr},
    {"__text_signature__", T_OBJECT, offsetof(FunctionObject, text_signature), READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

constexpr const char *kSharedTypeKey = "kestro_libs.native_function";

}  // namespace

PyTypeObject *native_function_type() {
    // This module's own definition, used only when no other module of the
    // package has registered the type yet.
    static PyTypeObject type = [] {
        PyTypeObject t{};  // every slot not set below stays empty
        Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);
        t.tp_name = "kestro_libs.native_function";
        t.tp_basicsize = sizeof(FunctionObject);
        t.tp_dealloc = function_dealloc;
        t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
        t.tp_repr = function_repr;
        t.tp_call = PyVectorcall_Call;
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL |
                     Py_TPFLAGS_METHOD_DESCRIPTOR;
        t.tp_methods = function_methods;
        t.tp_members = function_members;
        t.tp_descr_get = function_get;
        t.tp_getset = function_getset;
        t.tp_dictoffset = offsetof(FunctionObject, dict);
        t.tp_getattro = PyObject_GenericGetAttr;
        t.tp_setattro = PyObject_GenericSetAttr;
        return t;
    }();
    if (void *shared = py::get_shared_data(kSharedTypeKey)) {
        return static_cast<PyTypeObject *>(shared);
    }
    checked_status(PyType_Ready(&type));
    py::set_shared_data(kSharedTypeKey, &type);
    return &type;
}

py::object make_function_object(py::object implementation, const FunctionIdentity &identity) {
    // Everything that can fail comes before the allocation, so a new object
    // is always complete.
    py::object name = py::str(identity.name);
    py::object qualname = py::str(identity.qualname);
    py::object doc = identity.doc ? py::object(py::str(identity.doc)) : py::object(py::none());
    py::object text_signature = py::str(identity.text_signature);
    auto shape = std::make_unique<CallShape>(identity.shape);
    auto *fn = PyObject_New(FunctionObject, native_function_type());
    if (!fn) {
        throw py::error_already_set();
    }
    fn->vectorcall = function_vectorcall;
    fn->implementation = implementation.release().ptr();
    fn->name = name.release().ptr();
    fn->qualname = qualname.release().ptr();
    fn->module = identity.module.inc_ref().ptr();
    fn->dict = nullptr;
    fn->doc = doc.release().ptr();
    fn->text_signature = text_signature.release().ptr();
    fn->shape = shape.release();
    fn->reading_text_signature = false;
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(fn));
}

void record_annotations(const py::object &function, const CallShape &shape,
                        const std::vector<std::pair<std::string, py::object>> &parameters,
                        const py::object &return_annotation) {
    py::dict annotations;
    // In parameter order, then "return", as Python orders a function's.
    for (const auto &name : shape.names) {
        for (const auto &[annotated, value] : parameters) {
            if (annotated == name) {
                annotations[py::str(name)] = value;
            }
        }
    }
    for (const auto &annotated : parameters) {
        if (std::find(shape.names.begin(), shape.names.end(), annotated.first) ==
            shape.names.end()) {
            throw py::type_error(std::string(py::str(function.attr("__qualname__"))) +
                                 ": annotation for '" + annotated.first +
                                 "', which is no parameter");
        }
    }
    if (return_annotation) {
        annotations["return"] = return_annotation;
    }
    function.attr("__annotations__") = annotations;
}

}  // namespace kestro
