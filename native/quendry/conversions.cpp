// numpy_floatstr2float, numpy_boolean2float and convert_float32.
//
// numpy_floatstr2float reads the column once, natively: a cell that is in the
// marker list, and a pd.NA or NaT cell, becomes NaN; an ASCII text in
// Python's float grammar is parsed in place (same double as float()); every
// other cell goes through Python's float(). A cell float() rejects with
// ValueError becomes NaN after the two printed lines; any other exception
// ends the call. The float64 result is built directly, so no text is ever
// stored back into a fixed-width array.
#include "quendry/column_support.hpp"

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/pyclass.hpp"
#include "common/text/text_kernels.hpp"

#include <limits>
#include <optional>
#include <string>

namespace kestro::quendry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// How many cells ahead the loop asks for the next text objects to be loaded:
// the texts of a column are separate objects, read once each.
constexpr py::ssize_t kLookAhead = 8;

// The interpreter's float type, as astype() is handed it.
py::object float_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyFloat_Type)); }


// float(value), or NaN after the two printed lines when float() rejects the
// value with ValueError.
double float_or_report(PyObject *value) {
    if (const auto converted = py::reinterpret_steal<py::object>(PyNumber_Float(value))) {
        return PyFloat_AS_DOUBLE(converted.ptr());
    }
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) {
        throw py::error_already_set();
    }
    py::error_already_set error;  // takes the pending exception
    py::object print = builtin("print");
    print(py::str(error.value()));
    py::object keep = py::reinterpret_borrow<py::object>(value);
    print(py::str("Setting value ") + py::str(keep) + py::str(" to NaN"));
    return kNaN;
}

// The double float() gives for an exact ASCII str in Python's float grammar,
// parsed in place; declines for other values and texts, and when the general
// paths are forced (`general_paths`, read once per call): float() reads them.
std::optional<double> try_parse_float_text(PyObject *value, bool general_paths) {
    if (general_paths || !PyUnicode_CheckExact(value) || !PyUnicode_IS_ASCII(value)) {
        return std::nullopt;
    }
    return parse_float_ascii(reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(value)),
                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
}

double cell_to_float(PyObject *value, const MarkerList &markers, bool general_paths) {
    if (markers.contains(value) || is_missing_scalar(value)) {
        return kNaN;  // pd.NA and the NaT scalars convert as a NaN cell does
    }
    if (PyFloat_CheckExact(value)) {
        return PyFloat_AS_DOUBLE(value);
    }
    if (const auto parsed = try_parse_float_text(value, general_paths)) {
        return *parsed;
    }
    return float_or_report(value);
}

py::object numpy_floatstr2float(const py::object &X, const py::object &missing_values_reference_list) {
    py::object shape = X.attr("shape");  // AttributeError for lists, as documented
    if (!py::isinstance<py::array>(X)) {
        accept_input(X, "numpy_floatstr2float", SparseInput::kRefused, FrameInput::kRefusedWithSeries);
        throw py::type_error("numpy_floatstr2float expects a numpy array");
    }
    const auto array = py::reinterpret_borrow<py::array>(X);
    if (array.ndim() != 1) {
        throw py::value_error("numpy_floatstr2float expects a one-dimensional column, got shape " +
                              std::string(py::str(shape)));
    }
    py::object marker_container =
        missing_values_reference_list.is_none() ? py::list() : missing_values_reference_list;
    const char kind = array.dtype().kind();
    if ((kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') && !truthy(marker_container)) {
        // float() of every number: numpy's cast
        return without_memmap_class(X.attr("astype")(float_type()));
    }
    const py::object cells =
        kind == 'O' ? X : py::object(X.attr("astype")(builtin("object")));
    const auto column = object_column(cells);
    if (!column) {
        throw py::type_error("expected a one-dimensional numpy array of objects");
    }
    const MarkerList markers = MarkerList::by_container(marker_container);
    py::array_t<double> result(column->size);
    double *out = result.mutable_data();
    const bool general_paths = general_paths_forced();
    const bool native_markers = markers.matches_texts_natively();
    const py::ssize_t n = column->size;
    for (py::ssize_t i = 0; i < n; ++i) {
        if (i + kLookAhead < n) {
            __builtin_prefetch(column->peek(i + kLookAhead));
        }
        PyObject *value = column->peek(i);
        if (value == nullptr) {
            value = Py_None;  // an empty slot reads as None
        }
        // ASCII texts, the bulk of a column: no Python code runs for them, so
        // the cell is read without taking a reference.
        if (native_markers && !general_paths && Py_TYPE(value) == &PyUnicode_Type && PyUnicode_IS_ASCII(value)) {
            if (markers.may_hold_text_of_length(PyUnicode_GET_LENGTH(value)) && markers.contains(value)) {
                out[i] = kNaN;
                continue;
            }
            if (const auto parsed = try_parse_float_text(value, general_paths)) {
                out[i] = *parsed;
                continue;
            }
        }
        // Held: the membership test and float() may run the cell's own
        // Python code.
        const py::object cell = column->hold(i);
        out[i] = cell_to_float(cell.ptr(), markers, general_paths);
    }
    return std::move(result);
}

// X.dtype == name, answered from the dtype's fields for numpy arrays (the
// comparison with a text would parse the text on every call), in either byte
// order: a big-endian float64 is a float64.
bool dtype_is(const py::object &X, char kind, py::ssize_t itemsize, const char *name) {
    if (py::isinstance<py::array>(X)) {
        const py::dtype dtype = py::reinterpret_borrow<py::array>(X).dtype();
        return dtype.kind() == kind && dtype.itemsize() == itemsize;
    }
    return equals_text(X.attr("dtype"), name);
}

py::object numpy_boolean2float(const py::object &X, const py::object &missing_values_reference_list) {
    accept_input(X, "numpy_boolean2float", SparseInput::kHandedOn, FrameInput::kRefused);
    if (!dtype_is(X, 'b', 1, "bool")) {
        return X;
    }
    py::object Y = without_memmap_class(X.attr("astype")(float_type()));
    if (!missing_values_reference_list.is_none()) {
        py::object mask = ns("numpy_isin")(X, missing_values_reference_list);
        Y[mask] = numpy().attr("nan");
    }
    return Y;
}

py::object convert_float32(const py::object &X, const py::object &force_flag) {
    accept_input(X, "convert_float32", SparseInput::kHandedOn, FrameInput::kRefused);
    if (dtype_is(X, 'f', 8, "float64") || truthy(force_flag)) {
        return without_memmap_class(X.attr("astype")("float32"));
    }
    return X;
}

}  // namespace

void define_numpy_floatstr2float(py::module_ &m) {
    def_function(m, "numpy_floatstr2float", &numpy_floatstr2float, py::arg("X"),
                 py::arg("missing_values_reference_list") = py::none());
}

void define_numpy_boolean2float(py::module_ &m) {
    def_function(m, "numpy_boolean2float", &numpy_boolean2float, py::arg("X"),
                 py::arg("missing_values_reference_list") = py::none());
}

void define_convert_float32(py::module_ &m) {
    def_function(m, "convert_float32", &convert_float32, py::arg("X"),
                 py::arg("force_flag") = false);
}

}  // namespace kestro::quendry
