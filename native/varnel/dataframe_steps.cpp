// DropTransform and PreprocessDF: two steps that take anything
// pandas.DataFrame accepts and return a DataFrame.
//
// DropTransform removes the first column whose label equals its one label
// (list.remove's equality: identity, then ==). It drops by position, so a
// label that other columns share is removed once, and every other column,
// same-named ones included, comes back once, in input order.
//
// PreprocessDF turns text columns (object dtype or pandas' string dtype) that
// parse as dates into datetime columns with pandas.to_datetime and its
// defaults, leaving a column as it is when the conversion raises ValueError.
// The trial is quiet about pandas' "Could not infer format" warning, which
// every text column that is no date provokes; other warnings pass.
// A column is tried only when none of its non-null values is a number or a
// text that reads as a number (what float() accepts, decided natively for
// ASCII texts): pandas would read those as epoch offsets or compact dates
// ("20200101"), so numbers and numeric texts never become timestamps. That
// scan runs natively over the column's object cells and stops at the first
// number found.
#include "varnel/varnel.hpp"

#include <optional>

#include "common/array/array_walk.hpp"
#include "common/data_utils.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/text/number_text.hpp"
#include "common/array/column_view.hpp"

namespace kestro::varnel {
namespace {

// --- DropTransform ------------------------------------------------------------

void drop_init(const py::object &self, const py::object &columnStrCommaSep) {
    self.attr("columnStrCommaSep") = columnStrCommaSep;
    self.attr("uid") = py::str("Drop_") + py::str(ns("uuid").attr("uuid4")());
}

// Position of the first label equal to `label`, or nothing.
std::optional<py::ssize_t> first_position(const py::object &labels, const py::object &label) {
    py::ssize_t position = 0;
    for (const py::handle item : labels) {
        if (compares(item, label, Py_EQ)) {
            return position;
        }
        ++position;
    }
    return std::nullopt;
}

py::object drop_transform(const py::object &self, const py::object &df, const py::object &) {
    // pandas reads df as a frame: a sparse matrix becomes no frame of its cells.
    accept_input(df, "DropTransform.transform", SparseInput::kRefused, FrameInput::kTaken);
    py::object frame = ns("pd").attr("DataFrame")(df);
    py::object label = self.attr("columnStrCommaSep");
    py::object labels = frame.attr("columns");
    const std::optional<py::ssize_t> dropped = first_position(labels, label);
    if (!dropped) {
        throw py::value_error("column label " + std::string(py::repr(label)) +
                              " is not among the frame's columns");
    }
    const py::ssize_t count = py::len(labels);
    py::list kept;
    for (py::ssize_t position = 0; position < count; ++position) {
        if (position != *dropped) {
            kept.append(position);
        }
    }
    return frame.attr("take")(kept, py::arg("axis") = 1);
}

py::object fit_nothing(const py::object &self, const py::object &, const py::object &) {
    return self;
}

// --- PreprocessDF ---------------------------------------------------------------

void preprocess_init(const py::object &self) {
    self.attr("uid") = py::str("T1-") + py::str("preproc") + py::str("_") +
                       py::str(ns("uuid").attr("uuid4")());
}

// Whether `cell` is a number or a text that float() reads. `number_types`
// holds numbers.Number (numpy's numbers, Decimal, Fraction are registered
// with it) and numpy.bool_, which counts like the interpreter's bool.
bool is_number_or_numeric_text(PyObject *cell, const py::handle &number_types) {
    if (PyUnicode_Check(cell)) {
        return text_reads_as_float(cell);
    }
    if (PyLong_Check(cell) || PyFloat_Check(cell) || PyComplex_Check(cell)) {
        return true;
    }
    return checked_status(PyObject_IsInstance(cell, number_types.ptr())) == 1;
}

// Whether a non-null value of `column` (a Series) is a number or a numeric text.
bool holds_numbers(const py::object &column) {
    py::object values = column.attr("to_numpy")(py::arg("dtype") = builtin("object"));
    py::object nulls = ns("pd").attr("isna")(values);
    const auto cells = object_column(values);
    const auto null_mask = typed_column(nulls);
    if (!cells || !null_mask || null_mask->type.family != CellFamily::Bool ||
        cells->size != null_mask->size) {
        throw py::type_error("a column's values did not read as a one-dimensional object array");
    }
    py::tuple number_types = py::make_tuple(import_from("numbers", "Number"),
                                            ns("np").attr("bool_"));
    for (py::ssize_t i = 0; i < cells->size; ++i) {
        if (null_mask->at<bool>(i)) {
            continue;
        }
        // Held: float() of a text subclass and isinstance may run the cell's
        // own Python code, which may rewrite the column.
        const py::object cell = cells->hold(i);
        if (is_number_or_numeric_text(cell.ptr(), number_types)) {
            return true;
        }
    }
    return false;
}

py::object preprocess_transform(const py::object &, const py::object &df, const py::object &) {
    accept_input(df, "PreprocessDF.transform", SparseInput::kRefused, FrameInput::kTaken);
    py::object pd = ns("pd");
    py::object source = pd.attr("DataFrame")(df);
    py::object result = source.attr("copy")(py::arg("deep") = false);
    py::object dtypes = result.attr("dtypes");
    const py::ssize_t count = py::len(source.attr("columns"));
    for (py::ssize_t position = 0; position < count; ++position) {
        if (!data_utils::is_text_dtype(dtypes.attr("iloc")[py::int_(position)])) {
            continue;
        }
        py::object column =
            source.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                               position)];
        if (holds_numbers(column)) {
            continue;
        }
        py::object converted;
        try {
            converted = data_utils::to_datetime_quietly(ns("pd"), column);
        } catch (py::error_already_set &error) {
            if (!error.matches(PyExc_ValueError)) {
                throw;
            }
            continue;
        }
        result.attr("isetitem")(position, converted);
    }
    return result;
}

}  // namespace

void define_drop_transform(py::module_ &m) {
    ClassBuilder(m, "DropTransform")
        .method("__init__", &drop_init, py::arg("self"), py::arg("columnStrCommaSep"))
        .method("transform", &drop_transform, py::arg("self"), py::arg("df"),
                py::arg("n_jobs") = 1)
        .method("fit", &fit_nothing, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method(kFittedCheckHook, &always_fitted, py::arg("self"))
        .create(py::make_tuple(ns("TavironTransformer")), no_output_wrapping());
}

void define_preprocess_df(py::module_ &m) {
    ClassBuilder(m, "PreprocessDF")
        .method("__init__", &preprocess_init, py::arg("self"))
        .method("transform", &preprocess_transform, py::arg("self"), py::arg("df"),
                py::arg("n_jobs") = 1)
        .method("fit", &fit_nothing, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method(kFittedCheckHook, &always_fitted, py::arg("self"))
        .create(py::make_tuple(ns("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::varnel
