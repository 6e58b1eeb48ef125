// A function object that presents a native implementation the way Python
// presents a function defined in a module or a class body.
//
// pybind11's own function objects carry their internal record as __self__,
// which shows in __qualname__ and repr ("built-in method f of
// pybind11_detail_function_record... object") and binds no instance in a class
// namespace. This type wraps such an implementation and forwards every call
// to it (vectorcall), while answering like a Python function: __name__,
// __qualname__, __module__, __doc__, a __text_signature__ for
// inspect.signature, __get__ that binds an instance, "<function name at ...>"
// as repr, and pickling by reference through __module__ and __qualname__.
//
// Before forwarding, the arguments are bound to the parameter list the way
// CPython binds them to a Python function, so a call with missing, surplus,
// unknown or repeated arguments raises the very TypeError a Python function
// of the same signature raises ("f() missing 1 required positional argument:
// 'x'", "C.m() takes 2 positional arguments but 3 were given", ...), never
// pybind11's overload listing.
//
// Every extension module of the package shares one type object
// ("kestro_libs.native_function"): the first module to load creates it and
// registers it with pybind11's interpreter-wide shared data; later modules
// use that one.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace kestro {
namespace py = pybind11;

// The parameter list of a function as Python binds arguments to it.
// Parameters are listed positional ones first (the positional-only ones
// leading), then the keyword-only ones.
struct CallShape {
    std::vector<std::string> names;
    std::vector<bool> has_default;
    int positional_only = 0;  // leading names that cannot be passed by keyword
    int positional = 0;       // names that can be passed by position
    bool varargs = false;     // *args collects surplus positional arguments
    bool varkw = false;       // **kwargs collects unknown keywords
    bool known = false;       // false: arguments go to the implementation unchecked
};

struct FunctionIdentity {
    std::string name;       // __name__
    std::string qualname;   // __qualname__, e.g. "Class.method"
    py::object module;      // __module__ (the module's __name__)
    std::string text_signature;  // "(params)", as inspect.signature reads it
    const char *doc;             // documentation text, or nullptr
    CallShape shape = {};        // how arguments bind to the parameters
};

py::object make_function_object(py::object implementation, const FunctionIdentity &identity);

// Records annotations on a function object as a Python function holds them:
// __annotations__ maps each annotated parameter (in parameter order) and, when
// `return_annotation` is set, "return" to its object. inspect.signature then
// shows them on the parameters and as the return annotation. They are
// recorded only, never checked against the arguments. Naming a parameter the
// function does not have raises TypeError.
void record_annotations(const py::object &function, const CallShape &shape,
                        const std::vector<std::pair<std::string, py::object>> &parameters,
                        const py::object &return_annotation);

// The type shared by every native function of the package.
PyTypeObject *native_function_type();

}  // namespace kestro
