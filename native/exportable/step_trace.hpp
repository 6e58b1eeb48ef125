// The step trace shared by every exportable step.
//
// A traced method of a step runs, in this order:
//   1. the input check (check_input): `X.ndim` must be 2 (or at least 2);
//      a failure raises AssertionError without a message, and the check is
//      skipped when the interpreter runs with assertions disabled (-O);
//      then the step's refusal of an X it does not take (a DataFrame, a
//      sparse matrix: accept_input), so that a refused X prints nothing;
//   2. the Starting line, under the module switch `debug`:
//        "<Step>: Starting fit(<dims of X>)"  or  "...Starting transform(...)"
//      then, under `debug` and `debug_timings`, the start time from the
//      module's `time` function;
//   3. the method's own work;
//   4. the Ending line, under `debug`, showing the dims of R (X for fit, the
//      result for transform unless the step says otherwise):
//        "<Step>: Ending transform(<dims of R>)"
//      or, with `debug_timings` and a start time taken in this call,
//        "<Step>: Ending transform(<dims of R>), elapsed_time (s): <seconds>";
//   5. for transform only, under `debug_transform_return` (whatever `debug`
//      holds): "<class name>.transform(<str(X)>)-><str(Y)>".
//
// The switches are read from the module namespace at each test and tested
// for truth. <Step> is the name of the class that defines the method, fixed
// text; the transform-return line uses the instance's actual class name.
// Lines are written with the interpreter's print. Nothing is caught: when the
// work raises, no Ending or return line is written.
//
// The dims text of an array A is "<rows>x<cols>", cols being the second
// dimension of A reshaped to (rows, -1): the product of every dimension after
// the first (1 for a one-dimensional array), read from A's shape, so that
// the trace reads whatever a step takes or hands back with a shape (a frame
// a step passes through, a sparse matrix) and an array with zero rows. A step
// that accepts lists (TraceForm::list_dims) shows a list as "<len>x1".
#pragma once

#include <pybind11/pybind11.h>

#include "common/py/namespace.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kestro::exportable {
namespace py = pybind11;

enum class InputCheck {
    kTwoDims,         // X.ndim == 2
    kAtLeastTwoDims,  // X.ndim >= 2
};

// Step 1. Reads X.ndim (an input without it raises AttributeError) unless
// assertions are disabled.
void check_input(const py::handle &X, InputCheck check = InputCheck::kTwoDims);

// How a step's lines deviate from the common form.
struct TraceForm {
    // The Ending line may carry the elapsed time (a step without it never
    // takes a start time).
    bool timed = true;
    // The plain Ending line (no elapsed time) is followed by an empty line.
    bool blank_after_plain_end = false;
    // A list input is shown as "<len>x1"; whether the list form applies to
    // the Ending line is decided by the input.
    bool list_dims = false;
};

// Steps 2 and 4 of one call of one method.
class StepTrace {
   public:
    // Writes the Starting line and takes the start time.
    StepTrace(const char *step, const char *method, const py::handle &X, TraceForm form = {});

    // Writes the Ending line with the dims of R.
    void end(const py::handle &R);

   private:
    std::string step_;
    std::string method_;
    TraceForm form_;
    bool list_input_;
    std::optional<py::object> start_;
};

// Step 5: the transform-return line.
void transform_return(const py::handle &self, const py::handle &X, const py::handle &Y);

// The dims text of A ("<len>x1" for a list when `list_form`).
std::string dims_text(const py::handle &A, bool list_form = false);

// A whole traced transform: input check, `accept()` (which raises the
// step's refusal of X, so that a refused X prints nothing), Starting line,
// `work()` giving Y, Ending line with the dims of Y, transform-return line;
// returns Y.
template <typename Accept, typename Work>
py::object traced_transform(const char *step, const py::handle &self, const py::handle &X,
                            InputCheck check, TraceForm form, Accept &&accept, Work &&work) {
    check_input(X, check);
    accept();
    StepTrace trace(step, "transform", X, form);
    py::object Y = work();
    trace.end(Y);
    transform_return(self, X, Y);
    return Y;
}

// The same for a step that refuses nothing.
template <typename Work>
py::object traced_transform(const char *step, const py::handle &self, const py::handle &X,
                            InputCheck check, TraceForm form, Work &&work) {
    return traced_transform(step, self, X, check, form, [] {}, std::forward<Work>(work));
}

// The traced transform of a step with the activation switch `activate_flag`
// (read at this call, tested for truth): `work()` gives Y while it is on; off,
// Y is X itself. Input check X.ndim == 2, common trace form.
template <typename Work>
py::object switched_transform(const char *step, const py::object &self, const py::object &X,
                              Work &&work) {
    return traced_transform(step, self, X, InputCheck::kTwoDims, TraceForm{}, [&]() -> py::object {
        if (!truthy(self.attr("activate_flag"))) {
            return X;
        }
        return work();
    });
}

// The same for a step that refuses some X while it is on: the switch is read
// once, after the input check, and `accept()` runs before the Starting line.
template <typename Accept, typename Work>
py::object switched_transform(const char *step, const py::object &self, const py::object &X,
                              Accept &&accept, Work &&work) {
    bool on = false;
    return traced_transform(
        step, self, X, InputCheck::kTwoDims, TraceForm{},
        [&] {
            on = truthy(self.attr("activate_flag"));
            if (on) {
                accept();
            }
        },
        [&]() -> py::object { return on ? work() : X; });
}

}  // namespace kestro::exportable
