#include <pybind11/numpy.h>

#include <string>

#include "common/py/accepted_input.hpp"
#include "common/py/module.hpp"
#include "zorvel/zorvel.hpp"

namespace kestro::zorvel {

py::object column_argument(const py::object &value, const char *function, const char *parameter) {
    // Cells are read one by one (texts, dates): sparse storage does not offer them.
    accept_input(value, function, SparseInput::kRefused, FrameInput::kTaken);
    const std::string who = std::string(function) + ": " + parameter;
    py::object pd = ns("pd");
    if (py::isinstance(value, pd.attr("Series"))) {
        return value;
    }
    if (py::isinstance<py::array>(value)) {
        const auto ndim = py::reinterpret_borrow<py::array>(value).ndim();
        if (ndim != 1) {
            throw py::value_error(who + " must be one-dimensional; got a numpy array with " +
                                  std::to_string(ndim) + " dimensions");
        }
        return value;
    }
    if (PyList_Check(value.ptr())) {
        // Like a one-dimensional array: a Series over the positions 0..n-1.
        return pd.attr("Series")(value);
    }
    throw py::type_error(who + " must be a pandas Series, a one-dimensional numpy array or a "
                               "list; got " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
}

}  // namespace kestro::zorvel
