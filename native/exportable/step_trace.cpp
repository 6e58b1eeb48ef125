#include "exportable/step_trace.hpp"

#include "common/py/namespace.hpp"
#include "exportable/exportable.hpp"

namespace kestro::exportable {
namespace {

bool switch_on(const char *name) { return truthy(ns(name)); }

void print_line(const std::string &text) { builtin("print")(py::str(text)); }

}  // namespace

void check_input(const py::handle &X, InputCheck check) {
    if (!assertions_enabled()) {
        return;
    }
    py::object ndim = X.attr("ndim");
    const int op = check == InputCheck::kTwoDims ? Py_EQ : Py_GE;
    if (!compares(ndim, py::int_(2), op)) {
        raise_assertion();
    }
}

std::string dims_text(const py::handle &A, bool list_form) {
    if (list_form) {
        return std::to_string(py::len(A)) + "x1";
    }
    // The product of the later dimensions, read from the shape alone: what
    // reshape(rows, -1) gives an array, for anything with a shape (a frame
    // handed back, a sparse matrix), and for zero rows, which numpy cannot
    // reshape so.
    py::object shape = A.attr("shape");
    py::object rows = shape[py::int_(0)];
    py::object cols = py::int_(1);
    const py::ssize_t ndims = py::len(shape);
    for (py::ssize_t i = 1; i < ndims; ++i) {
        cols = cols * py::object(shape[py::int_(i)]);
    }
    return std::string(py::str(rows)) + "x" + std::string(py::str(cols));
}

StepTrace::StepTrace(const char *step, const char *method, const py::handle &X, TraceForm form)
    : step_(step),
      method_(method),
      form_(form),
      list_input_(form.list_dims && PyList_Check(X.ptr())) {
    if (!switch_on("debug")) {
        return;
    }
    print_line(step_ + ": Starting " + method_ + "(" + dims_text(X, list_input_) + ")");
    if (form_.timed && switch_on("debug_timings")) {
        start_ = ns("time")();
    }
}

void StepTrace::end(const py::handle &R) {
    if (!switch_on("debug")) {
        return;
    }
    // The elapsed-time form needs a start time from this very call; when the
    // switches were turned on mid-call there is none, and the plain form is
    // written.
    if (form_.timed && start_ && switch_on("debug_timings")) {
        py::object elapsed = ns("time")() - *start_;
        print_line(step_ + ": Ending " + method_ + "(" + dims_text(R, list_input_) +
                   "), elapsed_time (s): " + std::string(py::str(elapsed)));
        return;
    }
    print_line(step_ + ": Ending " + method_ + "(" + dims_text(R, list_input_) + ")" +
               (form_.blank_after_plain_end ? "\n" : ""));
}

void transform_return(const py::handle &self, const py::handle &X, const py::handle &Y) {
    if (!switch_on("debug_transform_return")) {
        return;
    }
    // Joined as Python text: the printed forms may hold any character.
    py::object line = py::str(self.attr("__class__").attr("__name__")) + py::str(".transform(") +
                      py::str(X) + py::str(")->") + py::str(Y);
    builtin("print")(line);
}

}  // namespace kestro::exportable
