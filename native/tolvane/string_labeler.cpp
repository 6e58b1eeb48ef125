// StringLabeler: the text columns of a two-dimensional array become integer
// labels (categorical columns) or epoch nanoseconds (date columns); other
// text columns are left out, columns of a date dtype become their epoch
// nanoseconds and every other column is cast to its declared dtype
// (tolvane/labeler_columns.hpp says how each col_dtypes entry is read).
#include <optional>
#include <string>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/data_utils.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "common/py/sparse_storage.hpp"
#include "tolvane/label_codes.hpp"
#include "tolvane/labeler_columns.hpp"
#include "tolvane/labeler_one_array.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace {

// --- construction and fit ------------------------------------------------------

void init(const py::object &self, const py::object &drop_string_cols,
          const py::object &datetime_to_epoch, const py::object &col_names,
          const py::object &col_dtypes) {
    self.attr("drop_string_cols") = drop_string_cols;
    self.attr("datetime_to_epoch") = datetime_to_epoch;
    self.attr("name") = py::str("StringLabeler");
    self.attr("uid") = identity_text("TA2-", self.attr("name"));
    self.attr("long_name") = self.attr("uid");
    self.attr("col_names") = col_names;
    self.attr("col_dtypes") = col_dtypes;
}

// Whether `column` has few distinct values, by the module's categorical
// predicate. The predicate counts distinct values by sorting them, which fails
// on a text column holding missing values (texts and floats do not order).
// Without a label map (None) the column goes to the predicate as it is; with
// one it is handed over as its first-appearance labels under that map, which
// have the same length and as many distinct values, told apart as the label
// map tells them apart.
bool is_categorical_column(const py::object &column, const py::object &label_map) {
    py::object counted = column;
    if (py::isinstance<py::dict>(label_map)) {
        if (auto codes = lookup_labels(column, py::reinterpret_borrow<py::dict>(label_map), -1)) {
            counted = *codes;
        }
    }
    return truthy(ns("prandel").attr("is_categorical")(counted));
}

py::object fit(const py::object &self, const py::object &X, const py::object & /*y*/,
               py::object col_names, py::object col_dtypes) {
    // The columns are read by position, as numpy reads them.
    accept_input(X, "StringLabeler.fit", SparseInput::kRefused, FrameInput::kRefused);
    if (col_names.is_none()) {
        col_names = self.attr("col_names");
    }
    if (col_dtypes.is_none()) {
        col_dtypes = self.attr("col_dtypes");
    }
    self.attr("col_names") = col_names;
    self.attr("col_dtypes") = col_dtypes;
    self.attr("col_names_") = col_names;
    self.attr("col_dtypes_") = col_dtypes;
    py::tuple shape = X.attr("shape");
    self.attr("col_count_") = shape[1];

    py::list string_feats;
    py::list categorical_feats;
    py::dict label_maps;
    py::list datetime_feats;
    self.attr("string_feats_") = string_feats;
    self.attr("string_categorical_feats_") = categorical_feats;
    self.attr("label_maps_") = label_maps;
    self.attr("string_datetime_feats_") = datetime_feats;

    const py::ssize_t count = sized_index(shape[1], PyExc_OverflowError);
    for (py::ssize_t i = 0; i < count; ++i) {
        py::int_ position(i);
        if (!is_text_column_dtype(col_dtypes[position])) {
            continue;
        }
        string_feats.append(position);
        py::object column = column_slice(X, i);
        if (py::object(self.attr("datetime_to_epoch")).is(py::bool_(true)) &&
            truthy(ns("prandel").attr("is_string_in_datetime_format")(column))) {
            datetime_feats.append(position);
            continue;
        }
        // A column of texts alone is counted as it is, and its label map built
        // only if it is categorical; any other column is counted through its
        // label map.
        py::object label_map = holds_only_text(column) ? py::none() : self.attr("get_label_map")(column);
        if (is_categorical_column(column, label_map)) {
            categorical_feats.append(position);
            label_maps[position] = label_map.is_none() ? self.attr("get_label_map")(column) : label_map;
        }
    }
    return self;
}

// --- transform -----------------------------------------------------------------

// The output name and dtype of a kept column (`values`: the column's values,
// read for the dtype of a date column's epochs).
void describe_column(ColumnRole role, const py::int_ &position, const py::object &values,
                     const py::object &col_names, const py::object &col_dtypes,
                     const py::object &np, py::list &names, py::list &dtypes) {
    switch (role) {
        case ColumnRole::Categorical:
            names.append(py::str(std::string(py::str(col_names[position])) + "__catlist"));
            dtypes.append(np.attr("dtype")(np.attr("int16")));
            return;
        case ColumnRole::Datetime:
            names.append(py::str(std::string(py::str(col_names[position])) + "__dt"));
            dtypes.append(np.attr("dtype")(np.attr("int64")));
            return;
        case ColumnRole::Epochs:
            names.append(col_names[position]);
            dtypes.append(values.attr("dtype"));
            return;
        case ColumnRole::Cast:
            names.append(col_names[position]);
            dtypes.append(col_dtypes[position]);
            return;
        case ColumnRole::OtherString:
            return;
    }
}

// Whether the joined result has the width the column roles give it, as an
// assertion (skipped under python -O).
void check_result_width(const py::object &result, py::ssize_t n, const FittedColumns &fitted) {
    const py::ssize_t expected = n - static_cast<py::ssize_t>(py::len(fitted.strings)) +
                                 static_cast<py::ssize_t>(py::len(fitted.categorical)) +
                                 static_cast<py::ssize_t>(py::len(fitted.datetimes));
    if (assertions_enabled() &&
        sized_index(py::tuple(result.attr("shape"))[1], PyExc_OverflowError) != expected) {
        raise_assertion();
    }
}

py::object transform(const py::object &self, const py::object &X) {
    py::list pieces;
    py::list names;
    py::list dtypes;
    self.attr("new_column_names_") = names;
    self.attr("new_column_dtypes_") = dtypes;
    // The columns are read by position, as numpy reads them.
    accept_input(X, "StringLabeler.transform", SparseInput::kRefused, FrameInput::kRefused);
    py::tuple shape = X.attr("shape");
    const py::ssize_t n = sized_index(shape[1], PyExc_OverflowError);

    py::object fitted_count = self.attr("col_count_");
    if (!py::int_(n).equal(fitted_count)) {
        throw py::value_error("Input dimensions not the same as in fit (" +
                              std::string(py::str(fitted_count)) + ") and predict (" +
                              std::to_string(n) + ")");
    }
    py::object np = ns("np");
    const FittedColumns fitted{self.attr("string_categorical_feats_"),
                               self.attr("string_datetime_feats_"), self.attr("string_feats_"),
                               self.attr("col_dtypes_")};
    py::object col_names = self.attr("col_names_");
    const py::tuple new_axis = py::make_tuple(py::ellipsis(), py::none());
    // Every entry of col_dtypes is read once, by either path.
    DeclaredCasts casts(fitted.col_dtypes, n);
    std::vector<ColumnRole> roles;
    if (auto joined = try_one_array_transform(self, X, n, fitted, casts, roles)) {
        for (py::ssize_t colid = 0; colid < n; ++colid) {
            describe_column(roles[static_cast<std::size_t>(colid)], py::int_(colid), py::none(),
                            col_names, fitted.col_dtypes, np, names, dtypes);
        }
        check_result_width(*joined, n, fitted);
        return std::move(*joined);
    }
    for (py::ssize_t colid = 0; colid < n; ++colid) {
        py::int_ position(colid);
        py::object column = column_slice(X, colid);
        py::object values;
        ColumnRole role = ColumnRole::Cast;
        if (contains(fitted.categorical, position)) {
            values = self.attr("get_labels")(column, self.attr("label_maps_")[position]);
            role = ColumnRole::Categorical;
        } else if (contains(fitted.datetimes, position)) {
            values = self.attr("get_epochs_from_datetime")(column);
            role = ColumnRole::Datetime;
        } else if (contains(fitted.strings, position)) {
            continue;
        } else if (casts.at(colid).dates) {
            // Typed dates give the epochs of the same dates written as text.
            values = self.attr("get_epochs_from_datetime")(column);
            role = ColumnRole::Epochs;
        } else {
            values = casts.apply(colid, column);
        }
        pieces.append(values[new_axis]);
        describe_column(role, position, values, col_names, fitted.col_dtypes, np, names, dtypes);
    }
    py::object result;
    if (pieces.empty()) {
        // Every column was an other string column: nothing to join.
        result = np.attr("empty")(py::make_tuple(shape[0], 0));
    } else {
        result = np.attr("concatenate")(py::tuple(pieces), 1);
    }
    check_result_width(result, n, fitted);
    return result;
}

// --- column conversions ----------------------------------------------------------

// Nanoseconds since 1970-01-01 whatever unit pandas parses the dates in; a
// missing date gives NaN (the array is then float64) rather than numpy's
// smallest int64.
py::object get_epochs_from_datetime(const py::object & /*self*/, const py::object &column) {
    accept_input(column, "StringLabeler.get_epochs_from_datetime", SparseInput::kRefused,
                 FrameInput::kTaken);
    py::object np = ns("np");
    py::object parsed = data_utils::to_datetime_quietly(ns("pd"), column);
    py::object dates = ns("pd").attr("DatetimeIndex")(parsed).attr("as_unit")("ns");
    py::object epochs = np.attr("asarray")(dates.attr("asi8"), np.attr("int64"));
    py::object missing = np.attr("asarray")(dates.attr("isna")());
    if (!truthy(missing.attr("any")())) {
        return epochs;
    }
    py::object with_gaps = epochs.attr("astype")(np.attr("float64"));
    with_gaps[missing] = np.attr("nan");
    return with_gaps;
}

// The labels of an object column looked up natively (lookup_labels); nothing
// when the general paths are forced, the column's buffer is not to be read
// (may_read_buffer: a subclass reads its cells in its own way) or the lookup
// declines.
std::optional<py::object> try_native_labels(const py::object &column, const py::object &label_map) {
    if (general_paths_forced() || !may_read_buffer(column) || !py::isinstance<py::dict>(label_map)) {
        return std::nullopt;
    }
    if (auto labels = lookup_labels(column, py::reinterpret_borrow<py::dict>(label_map), -1)) {
        return py::object(std::move(*labels));
    }
    return std::nullopt;
}

// label_map[x] for every cell x of `column`, -1 for a value the map lacks.
py::object get_labels(const py::object &column, const py::object &label_map) {
    accept_input(column, "StringLabeler.get_labels", SparseInput::kRefused, FrameInput::kTaken);
    if (auto labels = try_native_labels(column, label_map)) {
        return std::move(*labels);
    }
    // Other arrays and maps: the reference path, one Python call per cell.
    py::object lookup = py::cpp_function(
        [label_map](const py::object &x) -> py::object {
            if (contains(label_map, x)) {
                return label_map[x];
            }
            return py::int_(-1);
        },
        py::arg("x"));
    return ns("np").attr("vectorize")(lookup)(column);
}

// The label map of a one-dimensional object array, its cells read in place;
// nothing when the general paths are forced or `values` is anything else (an
// array whose buffer is not to be read included, may_read_buffer).
std::optional<py::dict> try_object_column_label_map(const py::object &values) {
    if (general_paths_forced() || !may_read_buffer(values)) {
        return std::nullopt;
    }
    return object_column_label_map(values);
}

py::object get_label_map(const py::object &dfc) {
    // Its cells are iterated: a one-dimensional sparse array yields them
    // (from canonical storage: scipy iterates other storage wrongly), a sparse
    // matrix (two-dimensional as scipy keeps it) yields rows.
    accept_input(dfc, "StringLabeler.get_label_map", SparseInput::kRead, FrameInput::kTaken);
    if (is_scipy_sparse(dfc)) {
        if (clamped_index(dfc.attr("ndim")) != 1) {
            raise_dense_array_expected("StringLabeler.get_label_map");
        }
        return iterated_label_map(in_canonical_storage(dfc));
    }
    if (auto label_map = try_object_column_label_map(dfc)) {
        return std::move(*label_map);
    }
    return iterated_label_map(dfc);
}

}  // namespace

void define_string_labeler(py::module_ &module) {
    ClassBuilder(module, "StringLabeler")
        .method("__init__", &init, py::arg("self"), py::arg("drop_string_cols") = true,
                py::arg("datetime_to_epoch") = true, py::arg("col_names") = py::none(),
                py::arg("col_dtypes") = py::none())
        .method("fit", &fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none(),
                py::arg("col_names") = py::none(), py::arg("col_dtypes") = py::none())
        .method("transform", &transform, py::arg("self"), py::arg("X"))
        .method("get_epochs_from_datetime", &get_epochs_from_datetime, py::arg("self"),
                py::arg("column"))
        .staticmethod("get_labels", &get_labels, py::arg("column"), py::arg("label_map"))
        .staticmethod("get_label_map", &get_label_map, py::arg("dfc"))
        .create(py::tuple());
}

}  // namespace kestro::tolvane
