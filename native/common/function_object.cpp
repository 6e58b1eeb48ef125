/*
 * Wraps a native callable in a Python type that forwards every call to it unchanged and answers
 * introspection, binding and pickling the way a Python function does. make_function_object
 * converts the identity's strings first, then allocates an object from the lazily built static
 * type and fills every field. Attribute access goes through the generic getattr and setattr, so
 * the read-only members, the per-object __dict__ and __reduce__ all come from the type's tables.
 * The deallocator releases each reference the object owns.
 */
#include "common/function_object.hpp"

#include <structmember.h>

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
};

PyObject *function_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf,
                              PyObject *kwnames) {
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    // nargsf is passed on with its flag bits, so the implementation may still use the argument
    // slot before args.
    return PyObject_Vectorcall(fn->implementation, args, nargsf, kwnames);
}

// Binds like a Python function: looked up on an instance it gives a bound
// method, looked up on the class it gives itself.
PyObject *function_get(PyObject *self, PyObject *instance, PyObject * /*owner*/) {
    if (instance == nullptr || instance == Py_None) {
        Py_INCREF(self);
        return self;
    }
    // The bound method prepends the instance to the arguments, so obj.f(x) calls the
    // implementation as f(obj, x).
    return PyMethod_New(self, instance);
}

PyObject *function_repr(PyObject *self) {
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    // %U needs a str; make_function_object always stores qualname as py::str.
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
    // Stays nullptr until an attribute is first set or __dict__ is first read, hence the X
    // variant.
    Py_XDECREF(fn->dict);
    Py_XDECREF(fn->text_signature);
    Py_TYPE(self)->tp_free(self);
}

// Like a Python function, it takes arbitrary attributes.
PyGetSetDef function_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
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

PyTypeObject *function_type() {
    static PyTypeObject type = [] {
        PyTypeObject t{};  // every slot not set below stays empty
        // A static type object needs a nonzero reference count so it is never freed.
        Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);
        t.tp_name = "kestro_libs.native_function";
        t.tp_basicsize = sizeof(FunctionObject);
        t.tp_dealloc = function_dealloc;
        t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
        t.tp_repr = function_repr;
        // Routes tuple-and-dict calls such as PyObject_Call to the same vectorcall slot.
        t.tp_call = PyVectorcall_Call;
        // METHOD_DESCRIPTOR lets the interpreter call obj.f(...) with obj as the first argument
        // without building a bound method, matching what function_get returns.
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL |
                     Py_TPFLAGS_METHOD_DESCRIPTOR;
        t.tp_methods = function_methods;
        t.tp_members = function_members;
        t.tp_descr_get = function_get;
        t.tp_getset = function_getset;
        // Tells the generic getattr, setattr and __dict__ getset where each object's attribute
        // dict lives.
        t.tp_dictoffset = offsetof(FunctionObject, dict);
        t.tp_getattro = PyObject_GenericGetAttr;
        t.tp_setattro = PyObject_GenericSetAttr;
        return t;
    }();
    // If PyType_Ready fails, the throw leaves ready false, so the next call tries again.
    static bool ready = false;
    if (!ready) {
        if (PyType_Ready(&type) < 0) {
            throw py::error_already_set();
        }
        ready = true;
    }
    return &type;
}

}  // namespace

py::object make_function_object(py::object implementation, const FunctionIdentity &identity) {
    // Everything that can fail comes before the allocation, so a new object
    // is always complete.
    py::object name = py::str(identity.name);
    py::object qualname = py::str(identity.qualname);
    // A null doc becomes None, as a Python function without a docstring reports.
    py::object doc = identity.doc ? py::object(py::str(identity.doc)) : py::object(py::none());
    py::object text_signature = py::str(identity.text_signature);
    // PyObject_New leaves the fields uninitialised, so each one, dict included, is assigned below
    // before the object is used.
    auto *fn = PyObject_New(FunctionObject, function_type());
    if (!fn) {
        throw py::error_already_set();
    }
    fn->vectorcall = function_vectorcall;
    fn->implementation = implementation.release().ptr();
    fn->name = name.release().ptr();
    fn->qualname = qualname.release().ptr();
    // identity is const and keeps its own reference, so the object takes a new one instead of
    // releasing it.
    fn->module = identity.module.inc_ref().ptr();
    fn->dict = nullptr;
    fn->doc = doc.release().ptr();
    fn->text_signature = text_signature.release().ptr();
    // Adopts the reference PyObject_New returned without adding another.
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(fn));
}

}  // namespace kestro
