// CompressStrings and FloatStr2Float: per-column rewrites of a matrix driven
// by the caller's column-kind labels. The work on each column is quendry's
// (compress_str_column and numpy_floatstr2float, bound in this module and
// looked up at each call); the steps pick the columns and assemble the result.
#include <string>

#include "common/array/arrays.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "common/py/sparse_selection.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

py::object column_index(py::ssize_t j) {
    return py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j));
}

// Whether the dtype holds fixed-width texts or raw bytes (kind S, U or V).
bool fixed_width_dtype(const py::object &array) {
    const std::string kind = py::str(array.attr("dtype").attr("kind"));
    return kind == "S" || kind == "U" || kind == "V";
}

// --- CompressStrings --------------------------------------------------------

void compress_init(const py::object &self, const py::object &compress_type,
                   const py::object &dtypes_list, const py::object &misslist_list,
                   const py::object &missing_values_reference_list,
                   const py::object &activate_flag) {
    self.attr("compress_type") = compress_type;
    self.attr("dtypes_list") = dtypes_list.is_none() ? py::list() : dtypes_list;
    self.attr("misslist_list") = misslist_list.is_none() ? py::list() : misslist_list;
    self.attr("activate_flag") = activate_flag;
    self.attr("missing_values_reference_list") =
        missing_values_reference_list.is_none() ? ns("global_missing_values_reference_list")
                                                : missing_values_reference_list;
}

py::object compress_fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    StepTrace trace("CompressStrings", "fit", X);
    trace.end(X);
    return self;
}

// How many of the labels at positions [from, to) read "char_str".
py::ssize_t text_labels(const py::object &dtypes_list, py::ssize_t from, py::ssize_t to) {
    py::ssize_t count = 0;
    for (py::ssize_t j = from; j < to; ++j) {
        count += equals_text(dtypes_list[py::int_(j)], "char_str") ? 1 : 0;
    }
    return count;
}

py::object compress_columns(const py::object &self, const py::object &X) {
    const py::object compress_type = self.attr("compress_type");
    const bool hashing = !equals_text(compress_type, "string");
    py::object Y = without_memmap_class(X.attr("copy")());
    const py::ssize_t columns = sized_index(X.attr("shape")[py::int_(1)], PyExc_OverflowError);
    const py::object dtypes_list = self.attr("dtypes_list");
    const py::object misslist_list = self.attr("misslist_list");
    // The columns of Y from position `from` on are read through one reader:
    // a sparse Y in a format that reads columns slowly is read through one
    // compressed copy, made again whenever Y is written or replaced.
    const auto columns_from = [&](py::ssize_t from) {
        const bool sparse = is_scipy_sparse(Y);
        return PositionalSelection(Y, SparseAxis::kColumns,
                                   sparse ? text_labels(dtypes_list, from, columns) : 0);
    };
    PositionalSelection read = columns_from(0);
    for (py::ssize_t j = 0; j < columns; ++j) {
        py::object label = dtypes_list[py::int_(j)];
        py::object markers = misslist_list[py::int_(j)];
        if (!equals_text(label, "char_str")) {
            continue;
        }
        // Hashes are integers of up to 128 bits: they go into an object
        // matrix, never into fixed-width texts that would cut them short.
        if (hashing && fixed_width_dtype(Y)) {
            Y = Y.attr("astype")(builtin("object"));
            read = columns_from(j);
        }
        const py::object index = column_index(j);
        py::object column = read(index);
        py::object compressed = ns("compress_str_column")(column, markers, compress_type);
        // Whitespace removal rewrites the column in place and hands it back.
        if (!compressed.is(column)) {
            Y[index] = compressed;
            read = columns_from(j + 1);
        }
    }
    return Y;
}

py::object compress_transform(const py::object &self, const py::object &X) {
    return switched_transform(
        "CompressStrings", self, X,
        [&] {
            // Only the columns labelled "char_str" are read, and no sparse
            // column holds text.
            accept_input(X, "CompressStrings.transform", SparseInput::kHandedOnByColumn,
                         FrameInput::kRefused);
        },
        [&] { return compress_columns(self, X); });
}

// --- FloatStr2Float ---------------------------------------------------------

void float_init(const py::object &self, const py::object &dtypes_list,
                const py::object &missing_values_reference_list, const py::object &activate_flag) {
    self.attr("dtypes_list") = dtypes_list;
    self.attr("missing_values_reference_list") = ns("setValueOrDefault")(
        missing_values_reference_list, ns("global_missing_values_reference_list"));
    self.attr("activate_flag") = activate_flag;
}

py::object float_fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    check_input(X);
    StepTrace trace("FloatStr2Float", "fit", X);
    trace.end(X);
    return self;
}

py::object convert_columns(const py::object &self, const py::object &X) {
    const py::object np = ns("np");
    const py::object shape = X.attr("shape");
    py::object Y = np.attr("empty")(py::make_tuple(shape[py::int_(0)], shape[py::int_(1)]),
                                    py::arg("dtype") = builtin("object"));
    const py::object markers = self.attr("missing_values_reference_list");
    py::ssize_t k = 0;
    for (py::handle label : self.attr("dtypes_list")) {
        const py::object index = column_index(k);
        py::object column = X[index];
        if (equals_text(label, "float_str")) {
            Y[index] = ns("numpy_floatstr2float")(column, markers);
        } else {
            Y[index] = np.attr("copy")(column);
        }
        ++k;
    }
    return Y;
}

py::object float_transform(const py::object &self, const py::object &X) {
    return switched_transform(
        "FloatStr2Float", self, X,
        [&] {
            accept_input(X, "FloatStr2Float.transform", SparseInput::kRefused,
                         FrameInput::kRefused);
        },
        [&] { return convert_columns(self, X); });
}

constexpr const char *kCompressDoc =
    "\n    Removes spaces and special characters from string columns of a numpy array\n    ";

}  // namespace

void define_compress_strings(py::module_ &m) {
    define_step(m, "CompressStrings", kCompressDoc, "__init__", &compress_init, &compress_fit,
                &compress_transform, &always_fitted,
                py::arg("compress_type") = "string", py::arg("dtypes_list") = py::none(),
                py::arg("misslist_list") = py::none(),
                py::arg("missing_values_reference_list") = py::none(),
                py::arg("activate_flag") = true);
}

void define_float_str2float(py::module_ &m) {
    define_step(m, "FloatStr2Float", nullptr, "__init__", &float_init, &float_fit,
                &float_transform, &always_fitted, py::arg("dtypes_list"),
                py::arg("missing_values_reference_list") = py::none(),
                py::arg("activate_flag") = true);
}

}  // namespace kestro::exportable
