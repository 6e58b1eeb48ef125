// A function object that presents a native implementation the way Python
// presents a function defined in a module or a class body.
//
// pybind11's own function objects carry their internal record as __self__,
// which shows in __qualname__ and repr ("built-in method f of
// pybind11_detail_function_record... object") and binds no instance in a class
// namespace. This type wraps such an implementation and forwards every call
// to it unchanged (vectorcall), while answering like a Python function:
// __name__, __qualname__, __module__, __doc__, a __text_signature__ for
// inspect.signature, __get__ that binds an instance, "<function name at ...>"
// as repr, and pickling by reference through __module__ and __qualname__.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace kestro {
namespace py = pybind11;

struct FunctionIdentity {
    std::string name;       // __name__
    std::string qualname;   // __qualname__, e.g. "Class.method"
    py::object module;      // __module__ (the module's __name__)
    std::string text_signature;  // "(params)", as inspect.signature reads it
    const char *doc;             // documentation text, or nullptr
};

py::object make_function_object(py::object implementation, const FunctionIdentity &identity);

}  // namespace kestro
