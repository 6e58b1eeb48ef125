// isint, isfloat and numpy_isintstr: whether values read as numbers to the
// interpreter's int() and float().
#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/markers.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/native_identity.hpp"
#include "common/text/number_text.hpp"
#include "common/py/pyclass.hpp"
#include "quendry/masks.hpp"
#include "quendry/quendry.hpp"

#include <optional>

namespace kestro::quendry {
namespace {

// pd.NA and the NaT scalars answer as a float NaN does: not an integer, a
// float. (int() and float() refuse them with TypeError.)
bool is_int(const py::object &value) {
    return !is_missing_scalar(value.ptr()) && value_reads_as_int(value.ptr());
}

bool is_float(const py::object &value) {
    return is_missing_scalar(value.ptr()) || value_reads_as_float(value.ptr());
}

// numpy_isintstr's answer over the cells of a one-dimensional object column
// (an array whose buffer may be read, may_read_buffer) read in place, tested
// without a call of isint per entry while isint is this module's own;
// declines for other columns.
std::optional<bool> try_isintstr_in_place(const py::object &X, const MarkerList &markers) {
    if (general_paths_forced() || !may_read_buffer(X) || !is_own_function(ns("isint"), "isint")) {
        return std::nullopt;
    }
    const auto column = object_column(X);
    if (!column) {
        return std::nullopt;
    }
    // An exact ASCII str, the common cell, is answered on its borrowed
    // pointer: its digits by int()'s grammar and, when it reads as an
    // integer, the marker test by content. Neither runs Python code nor
    // allocates, and neither writes to the cell's object. Reading the
    // objects, which lie anywhere in memory, is most of the work: each is
    // asked for a few cells ahead (a prefetch reads nothing and cannot
    // fault, so a slot rewritten meanwhile is harmless).
    const bool native_texts = markers.matches_texts_natively();
    constexpr py::ssize_t kAhead = 32;
    const py::ssize_t n = column->size;
    bool flag = true;
    for (py::ssize_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            prefetch_text_object(column->peek(i + kAhead));
        }
        PyObject *cell = column->peek(i);
        if (native_texts && cell != nullptr && PyUnicode_CheckExact(cell) &&
            PyUnicode_IS_ASCII(cell)) {
            const auto reads_as_int =
                ascii_reads_as_int(static_cast<const char *>(PyUnicode_DATA(cell)),
                                   static_cast<std::size_t>(PyUnicode_GET_LENGTH(cell)));
            if (reads_as_int) {
                if (*reads_as_int && !markers.contains(cell)) {
                    flag = false;
                }
                continue;
            }
        }
        // Held: the membership test and int() may run the cell's own Python
        // code.
        const py::object entry = column->hold(i);
        if (!markers.contains(entry.ptr()) && is_int(entry)) {
            flag = false;
        }
    }
    return flag;
}

// True when no entry outside the marker list reads as an integer.
bool numpy_isintstr(const py::object &X, const py::object &missing_values_reference_list) {
    accept_input(X, "numpy_isintstr", SparseInput::kRefused, FrameInput::kRefused);
    const MarkerList markers = MarkerList::by_container(
        missing_values_reference_list.is_none() ? py::list() : missing_values_reference_list);
    const py::ssize_t rows = sized_index(py::tuple(X.attr("shape"))[0], PyExc_OverflowError);
    if (const auto in_place = try_isintstr_in_place(X, markers)) {
        return *in_place;
    }
    py::object isint = ns("isint");
    bool flag = true;
    for (py::ssize_t i = 0; i < rows; ++i) {
        py::object entry = X[py::int_(i)];
        if (!markers.contains(entry.ptr()) && truthy(isint(entry))) {
            flag = false;
        }
    }
    return flag;
}

}  // namespace

void define_isint(py::module_ &m) { def_function(m, "isint", &is_int, py::arg("value")); }

void define_isfloat(py::module_ &m) { def_function(m, "isfloat", &is_float, py::arg("value")); }

void define_numpy_isintstr(py::module_ &m) {
    def_function(m, "numpy_isintstr", &numpy_isintstr, py::arg("X"),
                 py::arg("missing_values_reference_list") = py::none());
}

}  // namespace kestro::quendry
