// Replacing some columns of a pandas DataFrame without writing it: a shallow
// copy, made at the first column replaced, whose columns are set by position
// (isetitem), so that repeated labels and the index stay as they are.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace kestro {
namespace py = pybind11;

// A shallow copy of the DataFrame `frame` in which each column that
// `replaced(position, dtype)` answers for (an optional of what to put there)
// is set to that answer; nothing when it answers for none. `frame` itself is
// not written.
template <typename Replaced>
std::optional<py::object> with_columns_replaced(const py::object &frame, Replaced replaced) {
    std::optional<py::object> copy;
    py::ssize_t position = 0;
    for (py::handle item : frame.attr("dtypes")) {
        if (auto values = replaced(position, py::reinterpret_borrow<py::object>(item))) {
            if (!copy) {
                copy = frame.attr("copy")(py::arg("deep") = false);
            }
            copy->attr("isetitem")(position, *values);
        }
        ++position;
    }
    return copy;
}

}  // namespace kestro
