// setValueOrDefault and KVX_raise_exception: the two small helpers the rest of
// the module shares.
#include "quendry/quendry.hpp"

#include "common/py/pyclass.hpp"
#include "common/text/text_compare.hpp"

namespace kestro::quendry {
namespace {

// The default is used only when variable is None; falsy values such as 0, "" or an empty list are
// returned unchanged.
py::object set_value_or_default(const py::object &variable, const py::object &def_value) {
    return variable.is_none() ? def_value : variable;
}


// Logs the message (with the caught exception's traceback when asked) at
// error level, then raises the built-in exception named by `exception_type`.
py::object kvx_raise_exception(const py::object &error_message, const py::object &exception_type,
                               const py::object &exception_obj,
                               const py::object &exception_trace_flag,
                               const py::object &logger_error_flag) {
    py::object message =
        error_message.is_none() ? py::object(py::str("Exception raised!\n")) : error_message;
    // A traceback is appended only when an exception object is given and the trace flag is truthy;
    // the type, the value and its __traceback__ are formatted and then joined.
    if (!exception_obj.is_none() && truthy(exception_trace_flag)) {
        py::object lines = ns("traceback").attr("format_exception")(
            py::type::of(exception_obj), exception_obj, exception_obj.attr("__traceback__"));
        py::object trace = py::str("").attr("join")(lines);
        // This uses Python's +, so error_message has to support concatenation with str.
        message = message + trace + py::str("\nExiting ...");
    }
    // The message is logged before anything is raised, so the log entry appears even when the
    // caller catches the exception.
    if (truthy(logger_error_flag)) {
        ns("logger").attr("error")(message);
    }
    struct Named {
        const char *name;
        PyObject *type;
    };
    // Only these three names are mapped; any other exception_type, the default "Exception"
    // included, raises the built-in Exception.
    const Named types[] = {{"FileNotFoundError", PyExc_FileNotFoundError},
                           {"ValueError", PyExc_ValueError},
                           {"TypeError", PyExc_TypeError}};
    for (const Named &candidate : types) {
        if (equals_text(exception_type, candidate.name)) {
            raise_error(candidate.type, message);
        }
    }
    raise_error(PyExc_Exception, message);
}

}  // namespace

void define_setValueOrDefault(py::module_ &m) {
    def_function(m, "setValueOrDefault", &set_value_or_default, py::arg("variable"),
                 py::arg("def_value"));
}

void define_KVX_raise_exception(py::module_ &m) {
    // By default the message is logged at error level without a traceback, and a plain Exception
    // is raised.
    def_function(m, "KVX_raise_exception", &kvx_raise_exception,
                 py::arg("error_message") = py::none(), py::arg("exception_type") = "Exception",
                 py::arg("exception_obj") = py::none(),
                 py::arg("exception_trace_flag") = false, py::arg("logger_error_flag") = true);
}

}  // namespace kestro::quendry
