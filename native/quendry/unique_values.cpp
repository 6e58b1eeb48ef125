// get_unique_values and numpy_column_float2str: the distinct values of a
// column of mixed values, with a text fallback when they cannot be ordered.
#include "common/array/arrays.hpp"
#include "common/distinct.hpp"
#include "common/markers.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/pyclass.hpp"
#include "quendry/masks.hpp"
#include "quendry/quendry.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kestro::quendry {
namespace {

// numpy.unique(column, return_index, return_inverse, return_counts) for an
// object column of exact str (whose buffer may be read, may_read_buffer) when
// only the counts (or nothing) are asked for, counted natively; std::nullopt
// otherwise.
std::optional<py::object> try_unique_texts(const py::object &column, const py::object &return_index,
                                           const py::object &return_inverse, const py::object &return_counts) {
    if (general_paths_forced() || !may_read_buffer(column) || truthy(return_index) ||
        truthy(return_inverse)) {
        return std::nullopt;
    }
    const auto texts = unique_texts_counted(py::reinterpret_borrow<py::array>(column));
    if (!texts) {
        return std::nullopt;
    }
    if (truthy(return_counts)) {
        return py::object(py::make_tuple(texts->values, texts->counts));
    }
    return py::object(texts->values);
}

// numpy.unique(column, return_index, return_inverse, return_counts).
py::object unique(const py::object &column, const py::object &return_index,
                  const py::object &return_inverse, const py::object &return_counts) {
    if (auto texts = try_unique_texts(column, return_index, return_inverse, return_counts)) {
        return std::move(*texts);
    }
    return ns("np").attr("unique")(column, return_index, return_inverse, return_counts);
}

// Whether an exception raised by sorting is an ordering error between values
// of kinds that cannot be compared (texts, numbers, None, datetimes...).
bool is_ordering_error(const py::error_already_set &error) {
    if (!error.matches(PyExc_TypeError)) {
        return false;
    }
    const std::string text = py::str(error.value());
    return text.find("not supported between instances of") != std::string::npos;
}

py::object get_unique_values(const py::object &y, const py::object &exclusion_list,
                             const py::object &return_index, const py::object &return_inverse,
                             const py::object &return_counts,
                             const py::object &fast_str_conversion_flag) {
    accept_input(y, "get_unique_values", SparseInput::kRefused, FrameInput::kTaken);
    py::object processed = y;
    if (!exclusion_list.is_none() && truthy(exclusion_list)) {
        py::object mask = ns("numpy_isin")(y, exclusion_list);
        processed = y[ns("np").attr("logical_not")(mask)];
    }
    // pd.NA has neither an order nor a truth value, so numpy.unique cannot
    // sort it: it is sorted as the NaN it stands for, in a copy.
    if (auto nan_copy = missing_as_nan(processed, MissingAsNaN::kPandasNA)) {
        processed = std::move(*nan_copy);
    }
    try {
        return unique(processed, return_index, return_inverse, return_counts);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        if (is_ordering_error(error)) {
            ns("logger").attr("warning")(py::str(error.value()) +
                                         py::str(", Converting to string column"));
            // The entry-by-entry conversion rewrites what it is given: it gets
            // a copy, never the caller's column.
            py::object to_convert = processed.is(y) ? processed.attr("copy")() : processed;
            py::object convert = ns("numpy_column_float2str");
            py::object text = convert(py::arg("X") = to_convert,
                                      py::arg("fast_conversion_flag") = fast_str_conversion_flag);
            return unique(text, return_index, return_inverse, return_counts);
        }
        py::object caught = error.value();
        // The formatted report needs the traceback on the exception itself.
        const auto attached = py::reinterpret_steal<py::object>(PyException_GetTraceback(caught.ptr()));
        if (!attached && error.trace().ptr() && !error.trace().is_none()) {
            PyException_SetTraceback(caught.ptr(), error.trace().ptr());
        }
        try {
            ns("KVX_raise_exception")(py::arg("exception_obj") = caught,
                                      py::arg("exception_trace_flag") = true);
        } catch (py::error_already_set &raised) {
            // Raised while handling the sorting error, which stays its context.
            PyException_SetContext(raised.value().ptr(), caught.inc_ref().ptr());
            throw;
        }
        throw py::value_error("KVX_raise_exception returned without raising");
    }
}

py::object numpy_column_float2str(const py::object &X, const py::object &fast_conversion_flag) {
    // Sparse storage holds no text.
    accept_input(X, "numpy_column_float2str", SparseInput::kRefused, FrameInput::kTaken);
    if (truthy(fast_conversion_flag)) {
        return without_memmap_class(X.attr("astype")(builtin("str")));
    }
    const py::ssize_t rows = sized_index(py::tuple(X.attr("shape"))[0], PyExc_OverflowError);
    py::object isnull = ns("pd").attr("isnull");
    py::object str = builtin("str");
    for (py::ssize_t i = 0; i < rows; ++i) {
        py::object entry = X[py::int_(i)];
        if (PyUnicode_Check(entry.ptr())) {
            continue;
        }
        if (truthy(isnull(entry))) {
            X[py::int_(i)] = py::str("?");
        } else if (PyFloat_Check(entry.ptr()) && truthy(entry.attr("is_integer")())) {
            X[py::int_(i)] = str(builtin("int")(entry));
        } else {
            X[py::int_(i)] = str(entry);
        }
    }
    return X;
}

}  // namespace

void define_get_unique_values(py::module_ &m) {
    def_function(m, Named("get_unique_values").annotate("y", ndarray_annotation()),
                 &get_unique_values, py::arg("y"),
                 py::arg("exclusion_list") = py::none(), py::arg("return_index") = false,
                 py::arg("return_inverse") = false, py::arg("return_counts") = false,
                 py::arg("fast_str_conversion_flag") = true);
}

void define_numpy_column_float2str(py::module_ &m) {
    def_function(m, "numpy_column_float2str", &numpy_column_float2str, py::arg("X"),
                 py::arg("fast_conversion_flag") = true);
}

}  // namespace kestro::quendry
