// Native functions and classes that behave like ones written in Python.
//
// Every class of kestro_libs is created by calling the metaclass of its bases
// on (name, bases, namespace), exactly as a `class` statement does, so that
// instances have a __dict__, pickle and deep-copy through it, and scikit-learn
// sees real subclasses of its mixins. The methods in the namespace are pybind11
// functions that take `self` (or `cls`) as their first C++ parameter, each
// presented by a function object (function_object.hpp) that binds like a
// Python function. Every parameter needs its py::arg (checked at compile
// time); `method` and `classmethod` add py::arg("self") / py::arg("cls")
// when the list leaves it out. The namespace can also hold plain class
// attributes and properties.
//
// inspect.signature reads the signature from the function object's
// __text_signature__; that text is generated here from the very py::arg /
// py::arg_v list handed to pybind11, so the two cannot drift apart.
#pragma once

#include <pybind11/pybind11.h>

#include "common/py/function_object.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestro {
namespace py = pybind11;

// How a function presents itself to Python: its name, its documentation, the
// names its *args / **kwargs parameters carry in the signature (pybind11 takes
// no py::arg annotation for those; `varkw` renames **kwargs, *args is always
// "args") and the annotations recorded on it
// (`annotate("X", ndarray)` for a parameter, `returns(bool)` for the result;
// see record_annotations).
struct Named {
    Named(const char *name_) : name(name_) {}  // NOLINT: implicit by design
    Named &doc(const char *text) {
        docstring = text;
        return *this;
    }
    Named &varkw(const char *text) {
        varkw_name = text;
        return *this;
    }
    Named &annotate(const char *parameter, py::object annotation) {
        annotations.emplace_back(parameter, std::move(annotation));
        return *this;
    }
    Named &returns(py::object annotation) {
        return_annotation = std::move(annotation);
        return *this;
    }
    const char *name;
    const char *docstring = nullptr;
    const char *varkw_name = "kwargs";
    std::vector<std::pair<std::string, py::object>> annotations;
    py::object return_annotation;  // null: none recorded
};

namespace detail {

// Where py::args / py::kwargs sit in a C++ parameter list.
struct VarLayout {
    int args_pos;
    bool has_kwargs;
    int nargs;
};

template <typename Sig>
struct var_layout_of;

template <typename Return, typename... Args>
struct var_layout_of<Return(Args...)> {
    using loader = py::detail::argument_loader<Args...>;
    static constexpr VarLayout value{loader::args_pos, loader::has_kwargs,
                                     static_cast<int>(sizeof...(Args))};
};

// Collects the parameter texts of a signature line, in order, and the shape
// that the function object binds arguments to.
class SignatureText {
   public:
    SignatureText(VarLayout layout, const Named &named) : layout_(layout), named_(named) {
        shape_.known = true;
    }

    void add(const py::arg &a) { push_named(a.name ? a.name : "_", nullptr); }
    // A default whose repr is no literal (numpy.nan prints as nan) carries
    // its text as the arg_v description, e.g. "np.nan": inspect evaluates
    // such a dotted name in the function's module.
    void add(const py::arg_v &a) {
        std::string value = a.descr ? std::string(a.descr)
                            : a.value ? std::string(py::repr(a.value))
                                      : std::string("None");
        push_named(a.name ? a.name : "_", &value);
    }
    void add(const py::kw_only &) {
        params_.emplace_back("*");
        keyword_only_ = true;
    }
    void add(const py::pos_only &) {
        params_.emplace_back("/");
        shape_.positional_only = shape_.positional;
    }
    template <typename Other>
    void add(const Other &) {}  // not a parameter (name, doc, policies, ...)

    // "(params)", the form of __text_signature__.
    std::string finish() {
        if (layout_.args_pos >= 0 && slot_ <= layout_.args_pos) {
            params_.push_back("*args");
            shape_.varargs = true;
        }
        if (layout_.has_kwargs) {
            params_.push_back(std::string("**") + named_.varkw_name);
            shape_.varkw = true;
        }
        std::string text = "(";
        for (size_t i = 0; i < params_.size(); ++i) {
            if (i) {
                text += ", ";
            }
            text += params_[i];
        }
        return text + ")";
    }

    // Valid once finish() has run.
    const CallShape &shape() const { return shape_; }

   private:
    void push_named(const char *name, const std::string *default_text) {
        if (slot_ == layout_.args_pos) {
            params_.push_back("*args");
            shape_.varargs = true;
            keyword_only_ = true;
            ++slot_;
        }
        for (const auto &earlier : shape_.names) {
            if (earlier == name) {
                // Usually `self` or `cls` given explicitly while another
                // parameter lost its py::arg.
                throw py::type_error(std::string(named_.name) + ": parameter '" + name +
                                     "' is named twice in its py::arg list");
            }
        }
        std::string text = name;
        if (default_text) {
            text += "=" + *default_text;
        }
        params_.push_back(std::move(text));
        shape_.names.emplace_back(name);
        shape_.has_default.push_back(default_text != nullptr);
        if (!keyword_only_) {
            ++shape_.positional;
        }
        ++slot_;
    }

    VarLayout layout_;
    const Named &named_;
    std::vector<std::string> params_;
    CallShape shape_;
    bool keyword_only_ = false;
    int slot_ = 0;
};

// The number of py::arg / py::arg_v annotations among `Extra`.
template <typename... Extra>
inline constexpr int named_args_v = (0 + ... + (std::is_base_of_v<py::arg, Extra> ? 1 : 0));

// The number of parameters of `Func` that need a py::arg: all but py::args
// and py::kwargs.
template <typename Func>
struct parameters_of {
    using Sig = py::detail::function_signature_t<Func>;
    static constexpr VarLayout layout = var_layout_of<Sig>::value;
    static constexpr int value =
        layout.nargs - (layout.args_pos >= 0 ? 1 : 0) - (layout.has_kwargs ? 1 : 0);
};

// pybind11 treats any function *named* __init__ or __setstate__ as a
// constructor of its own classes and rejects our instances, so the
// implementation gets a dotted name there; Python sees the function object's.
std::string implementation_name(const std::string &qualname);

}  // namespace detail

// A function object for `f` (see function_object.hpp): named `named.name`,
// qualified as `qualname`, belonging to the module called `module_name`.
template <typename Func, typename... Extra>
py::object native_function(const Named &named, const std::string &qualname,
                           const py::object &module_name, Func &&f, const Extra &...extra) {
    static_assert(detail::named_args_v<Extra...> == detail::parameters_of<Func>::value,
                  "every parameter of a bound function needs its own py::arg or py::arg_v, "
                  "in order (py::args and py::kwargs take none); a method may leave out "
                  "self and a class method cls");
    using Sig = py::detail::function_signature_t<Func>;
    detail::SignatureText sig(detail::var_layout_of<Sig>::value, named);
    (sig.add(extra), ...);
    const std::string text_signature = sig.finish();
    const std::string implementation_name = detail::implementation_name(qualname);
    py::cpp_function implementation(std::forward<Func>(f),
                                     py::name(implementation_name.c_str()), extra...);
    py::object function = make_function_object(
        std::move(implementation),
        FunctionIdentity{named.name, qualname, module_name, text_signature, named.docstring,
                         sig.shape()});
    if (!named.annotations.empty() || named.return_annotation) {
        record_annotations(function, sig.shape(), named.annotations, named.return_annotation);
    }
    return function;
}

// Defines a module-level function `named.name` in `module`.
template <typename Func, typename... Extra>
void def_function(py::module_ &module, const Named &named, Func &&f, const Extra &...extra) {
    module.attr(named.name) = native_function(named, named.name, module.attr("__name__"),
                                              std::forward<Func>(f), extra...);
}

// Builds one class: fill the namespace, then create the class through the
// metaclass of its bases and publish it in the module (pickle finds classes by
// __module__ + __qualname__).
class ClassBuilder {
   public:
    ClassBuilder(py::module_ module, const char *name);

    // An ordinary method: the C++ function takes `self` first. Its py::arg
    // list may name `self` or leave it out, in which case it is added here.
    template <typename Func, typename... Extra>
    ClassBuilder &method(const Named &named, Func &&f, const Extra &...extra) {
        return put(named.name, make_with_first(named, "self", std::forward<Func>(f), extra...));
    }

    // A class method: the C++ function takes `cls` first, named in the
    // py::arg list or added here.
    template <typename Func, typename... Extra>
    ClassBuilder &classmethod(const Named &named, Func &&f, const Extra &...extra) {
        return put(named.name, wrap_class_method(
                                   make_with_first(named, "cls", std::forward<Func>(f), extra...)));
    }

    // A static method: no instance and no class.
    template <typename Func, typename... Extra>
    ClassBuilder &staticmethod(const Named &named, Func &&f, const Extra &...extra) {
        return put(named.name, wrap_static_method(make(named, std::forward<Func>(f), extra...)));
    }

    // A plain class attribute (a constant, a list of names, ...).
    ClassBuilder &attr(const char *name, py::object value) { return put(name, std::move(value)); }

    // A read-only property: `get` takes the instance.
    template <typename Get>
    ClassBuilder &property(const Named &named, Get &&get) {
        py::object getter = make(named, std::forward<Get>(get), py::arg("self"));
        return put(named.name, builtin_property(getter, py::none()));
    }

    // A property with a setter: `set` takes the instance and the new value.
    template <typename Get, typename Set>
    ClassBuilder &property(const Named &named, Get &&get, Set &&set) {
        py::object getter = make(named, std::forward<Get>(get), py::arg("self"));
        py::object setter = make(named, std::forward<Set>(set), py::arg("self"), py::arg("value"));
        return put(named.name, builtin_property(getter, setter));
    }

    // Creates the class. `class_kwargs` go to the metaclass call, that is to
    // the bases' __init_subclass__ hooks.
    py::object create(py::tuple bases, py::dict class_kwargs = py::dict());

   private:
    template <typename Func, typename... Extra>
    py::object make(const Named &named, Func &&f, const Extra &...extra) {
        return native_function(named, name_ + "." + named.name, namespace_["__module__"],
                               std::forward<Func>(f), extra...);
    }
    // `f` with `first` (self or cls) in front of its py::arg list unless the
    // list already covers every parameter.
    template <typename Func, typename... Extra>
    py::object make_with_first(const Named &named, const char *first, Func &&f,
                               const Extra &...extra) {
        if constexpr (detail::named_args_v<Extra...> + 1 == detail::parameters_of<Func>::value) {
            return make(named, std::forward<Func>(f), py::arg(first), extra...);
        } else {
            return make(named, std::forward<Func>(f), extra...);
        }
    }
    ClassBuilder &put(const char *name, py::object value);
    static py::object builtin_property(const py::object &getter, const py::object &setter);

    static py::object wrap_class_method(const py::object &fn);
    static py::object wrap_static_method(const py::object &fn);

    py::module_ module_;
    std::string name_;
    py::dict namespace_;
};

// Keyword arguments that stop scikit-learn's set-output mixin from wrapping
// `transform` at class creation (the wrapper renames its first parameter).
py::dict no_output_wrapping();

}  // namespace kestro
