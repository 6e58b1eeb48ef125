// StringLabeler: the string columns of a two-dimensional array become integer
// labels (categorical columns) or epoch nanoseconds (date columns); other
// string columns are left out and every other column is cast to its declared
// dtype (a pandas extension dtype through its numpy counterpart, pd.NA read as
// NaN).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/array/array_walk.hpp"
#include "common/array/column_view.hpp"
#include "common/array/dtype_helpers.hpp"
#include "common/data_utils.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/native_identity.hpp"
#include "common/py/pyclass.hpp"
#include "tolvane/label_codes.hpp"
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
        if (!data_utils::is_text_dtype(col_dtypes[position])) {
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

enum class ColumnRole { Categorical, Datetime, OtherString, Cast };

// The output name and dtype of a kept column.
void describe_column(ColumnRole role, const py::int_ &position, const py::object &col_names,
                     const py::object &col_dtypes, const py::object &np, py::list &names,
                     py::list &dtypes) {
    switch (role) {
        case ColumnRole::Categorical:
            names.append(py::str(std::string(py::str(col_names[position])) + "__catlist"));
            dtypes.append(np.attr("dtype")(np.attr("int16")));
            return;
        case ColumnRole::Datetime:
            names.append(py::str(std::string(py::str(col_names[position])) + "__dt"));
            dtypes.append(np.attr("dtype")(np.attr("int64")));
            return;
        case ColumnRole::Cast:
            names.append(col_names[position]);
            dtypes.append(col_dtypes[position]);
            return;
        case ColumnRole::OtherString:
            return;
    }
}

// The positions held by an exact list of exact ints, as flags over `n`
// columns; nothing for any other container, whose `in` may differ.
std::optional<std::vector<char>> position_flags(const py::object &positions, py::ssize_t n) {
    if (!PyList_CheckExact(positions.ptr())) {
        return std::nullopt;
    }
    std::vector<char> flags(static_cast<std::size_t>(n), 0);
    for (py::handle item : py::reinterpret_borrow<py::list>(positions)) {
        if (!PyLong_CheckExact(item.ptr())) {
            return std::nullopt;
        }
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
        if (!overflow && value >= 0 && value < n) {
            flags[static_cast<std::size_t>(value)] = 1;
        }
    }
    return flags;
}

// How transform casts a non-string column, read from its col_dtypes entry.
struct DeclaredCast {
    py::object numpy;      // a numpy dtype: the column's astype to it
    py::object extension;  // else a pandas extension dtype: its numpy counterpart
    bool float64 = false;  // the cast gives float64, an exact float cell as it is
};

// A pandas extension dtype named by the text `entry` ("Int64", "category"),
// or None.
py::object extension_dtype_named(const py::object &entry, const py::object &extension_base) {
    try {
        py::object dtype = ns("pd").attr("api").attr("types").attr("pandas_dtype")(entry);
        return py::isinstance(dtype, extension_base) ? dtype : py::none();
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_TypeError)) {
            throw;
        }
        return py::none();
    }
}

// Any spelling of a dtype, read once: a numpy dtype as numpy reads it
// (np.dtype("float64"), "float64", np.float64 and float are one dtype), a
// pandas extension dtype (or its name) as itself. An entry that names no
// dtype raises numpy's TypeError, as astype would.
DeclaredCast read_declared(const py::object &entry) {
    DeclaredCast cast;
    if (py::isinstance<py::dtype>(entry)) {
        cast.numpy = entry;
    } else {
        py::object extension_base = ns("pd").attr("api").attr("extensions").attr("ExtensionDtype");
        if (py::isinstance(entry, extension_base)) {
            cast.extension = entry;
        } else {
            try {
                cast.numpy = ns("np").attr("dtype")(entry);
            } catch (py::error_already_set &error) {
                if (!error.matches(PyExc_TypeError) || !PyUnicode_Check(entry.ptr())) {
                    throw;
                }
                cast.extension = extension_dtype_named(entry, extension_base);
                if (cast.extension.is_none()) {
                    throw;
                }
            }
        }
    }
    if (cast.numpy) {
        const CellType type = classify_dtype(py::reinterpret_borrow<py::dtype>(cast.numpy));
        cast.float64 = type.is(CellFamily::Float, 8) && !type.swapped;
    } else {
        cast.float64 = dtype_helpers::numpy_counterpart_name(
                           std::string(py::str(cast.extension))) == std::string_view("float64");
    }
    return cast;
}

// The casts of the columns of `col_dtypes`, each entry read on first use and
// kept for the rest of the call.
class DeclaredCasts {
   public:
    DeclaredCasts(py::object col_dtypes, py::ssize_t n)
        : col_dtypes_(std::move(col_dtypes)), casts_(static_cast<std::size_t>(n)) {}

    const DeclaredCast &at(py::ssize_t colid) {
        auto &slot = casts_[static_cast<std::size_t>(colid)];
        if (!slot) {
            slot = read_declared(col_dtypes_[py::int_(colid)]);
        }
        return *slot;
    }

    // `column` cast as its entry declares: astype for a numpy dtype; for a
    // pandas extension dtype its numpy counterpart with pd.NA read as NaN.
    py::object apply(py::ssize_t colid, const py::object &column) {
        const DeclaredCast &cast = at(colid);
        if (cast.numpy) {
            return column.attr("astype")(cast.numpy);
        }
        return data_utils::extension_values(ns("pd"), column, cast.extension);
    }

   private:
    py::object col_dtypes_;
    std::vector<std::optional<DeclaredCast>> casts_;
};

// One output column of the in-place road: the cells of the input column it
// reads, and its labels (none: the cells are floats taken as they are).
struct Planned {
    py::ssize_t colid = 0;
    ObjectColumnView cells;
    ColumnRole role = ColumnRole::Cast;
    std::optional<PlainLabels> labels;
};

// Writes the planned columns, `rows` cells each, into `out` (rows x planned,
// C order). False, with nothing of Python's changed, as soon as a label cell
// is not a plain value or a cast cell not an exact float.
template <typename T>
bool fill_columns(py::ssize_t rows, std::vector<Planned> &plan, T *out) {
    const std::size_t width = plan.size();
    for (py::ssize_t i = 0; i < rows; ++i) {
        T *target = out + static_cast<std::size_t>(i) * width;
        for (std::size_t k = 0; k < width; ++k) {
            PyObject *cell = plan[k].cells.peek(i);
            if (plan[k].labels) {
                const std::int64_t *label = plan[k].labels->find(cell);
                if (!label) {
                    return false;
                }
                target[k] = static_cast<T>(*label);
            } else {
                if (!cell || !PyFloat_CheckExact(cell)) {
                    return false;
                }
                target[k] = static_cast<T>(PyFloat_AS_DOUBLE(cell));
            }
        }
    }
    return true;
}

// transform's result built in one array, for an exact two-dimensional object
// array whose kept columns are label columns (looked up as get_labels does)
// and float64 casts of exact floats (any col_dtypes entry that reads as
// float64, pandas' Float64 and double[pyarrow] included): one float64 array
// (int64 when every kept column holds labels), with the values the joined
// pieces would hold. Nothing when anything falls outside that, before any
// method of the instance or code of a cell has run; the entries read on the
// way stay read in `casts` for the joined road.
std::optional<py::object> transform_in_place(const py::object &self, const py::object &X,
                                             py::ssize_t n, const py::object &categorical,
                                             const py::object &datetimes,
                                             const py::object &strings,
                                             const py::object &col_dtypes, DeclaredCasts &casts,
                                             std::vector<ColumnRole> &roles) {
    if (!py::type::of(X).is(ns("np").attr("ndarray"))) {
        return std::nullopt;
    }
    if (const auto matrix = object_matrix(X); !matrix || matrix->columns != n) {
        return std::nullopt;
    }
    // Labels are read in place only while the instance's get_labels is
    // still the class's own.
    if (!uses_native_method(self, "get_labels", kThisModule, "StringLabeler.get_labels")) {
        return std::nullopt;
    }
    const auto is_categorical = position_flags(categorical, n);
    const auto is_datetime = position_flags(datetimes, n);
    const auto is_string = position_flags(strings, n);
    py::object label_maps = self.attr("label_maps_");
    if (!is_categorical || !is_datetime || !is_string || !PyDict_CheckExact(label_maps.ptr()) ||
        !(PyList_CheckExact(col_dtypes.ptr()) || PyTuple_CheckExact(col_dtypes.ptr()))) {
        return std::nullopt;
    }
    // Keys of the label maps are looked up by position: exact ints only.
    for (auto item : py::reinterpret_borrow<py::dict>(label_maps)) {
        if (!PyLong_CheckExact(item.first.ptr())) {
            return std::nullopt;
        }
    }
    const py::ssize_t declared_count = PySequence_Fast_GET_SIZE(col_dtypes.ptr());
    std::vector<Planned> plan;
    bool any_float = false;
    roles.assign(static_cast<std::size_t>(n), ColumnRole::Cast);
    for (py::ssize_t colid = 0; colid < n; ++colid) {
        const auto c = static_cast<std::size_t>(colid);
        Planned planned;
        planned.colid = colid;
        if ((*is_categorical)[c]) {
            py::int_ position(colid);
            const py::object map = dict_item(label_maps, position);
            if (!map.ptr() || !PyDict_CheckExact(map.ptr())) {
                return std::nullopt;
            }
            planned.labels = PlainLabels::of(py::reinterpret_borrow<py::dict>(map), -1);
            if (!planned.labels) {
                return std::nullopt;
            }
            planned.role = roles[c] = ColumnRole::Categorical;
        } else if ((*is_datetime)[c]) {
            return std::nullopt;
        } else if ((*is_string)[c]) {
            roles[c] = ColumnRole::OtherString;
            continue;
        } else {
            if (colid >= declared_count || !casts.at(colid).float64) {
                return std::nullopt;
            }
            any_float = true;
        }
        plan.push_back(std::move(planned));
    }
    if (plan.empty()) {
        return std::nullopt;
    }
    // X's layout is read after the last call that may run Python code (the
    // instance's attributes, the declared dtypes), which could reshape it.
    const auto matrix = object_matrix(X);
    if (!matrix || matrix->columns != n) {
        return std::nullopt;
    }
    for (Planned &planned : plan) {
        planned.cells = matrix->column(planned.colid);
    }
    const py::ssize_t rows = matrix->rows;
    const py::ssize_t width = static_cast<py::ssize_t>(plan.size());
    if (any_float) {
        py::array_t<double> out({rows, width});
        if (!fill_columns(rows, plan, out.mutable_data())) {
            return std::nullopt;
        }
        return py::object(std::move(out));
    }
    py::array_t<std::int64_t> out({rows, width});
    if (!fill_columns(rows, plan, out.mutable_data())) {
        return std::nullopt;
    }
    return py::object(std::move(out));
}

// Whether the joined result has the width the column roles give it, as an
// assertion (skipped under python -O).
void check_result_width(const py::object &result, py::ssize_t n, const py::object &strings,
                        const py::object &categorical, const py::object &datetimes) {
    const py::ssize_t expected = n - static_cast<py::ssize_t>(py::len(strings)) +
                                 static_cast<py::ssize_t>(py::len(categorical)) +
                                 static_cast<py::ssize_t>(py::len(datetimes));
    if (assertions_enabled() &&
        sized_index(py::tuple(result.attr("shape"))[1], PyExc_OverflowError) != expected) {
        raise_assertion();
    }
}

py::object transform(const py::object &self, const py::object &X) {
    py::tuple shape = X.attr("shape");
    const py::ssize_t n = sized_index(shape[1], PyExc_OverflowError);
    py::list pieces;
    py::list names;
    py::list dtypes;
    self.attr("new_column_names_") = names;
    self.attr("new_column_dtypes_") = dtypes;

    py::object fitted_count = self.attr("col_count_");
    if (!py::int_(n).equal(fitted_count)) {
        throw py::value_error("Input dimensions not the same as in fit (" +
                              std::string(py::str(fitted_count)) + ") and predict (" +
                              std::to_string(n) + ")");
    }
    py::object np = ns("np");
    py::object categorical = self.attr("string_categorical_feats_");
    py::object datetimes = self.attr("string_datetime_feats_");
    py::object strings = self.attr("string_feats_");
    py::object col_names = self.attr("col_names_");
    py::object col_dtypes = self.attr("col_dtypes_");
    const py::tuple new_axis = py::make_tuple(py::ellipsis(), py::none());
    // The columns are read by position, as numpy reads them.
    reject_pandas_input(X, "StringLabeler.transform");
    // Every entry of col_dtypes is read once, by either road.
    DeclaredCasts casts(col_dtypes, n);
    std::vector<ColumnRole> roles;
    if (auto joined = transform_in_place(self, X, n, categorical, datetimes, strings, col_dtypes,
                                         casts, roles)) {
        for (py::ssize_t colid = 0; colid < n; ++colid) {
            describe_column(roles[static_cast<std::size_t>(colid)], py::int_(colid), col_names,
                            col_dtypes, np, names, dtypes);
        }
        check_result_width(*joined, n, strings, categorical, datetimes);
        return std::move(*joined);
    }
    for (py::ssize_t colid = 0; colid < n; ++colid) {
        py::int_ position(colid);
        py::object column = column_slice(X, colid);
        py::object values;
        ColumnRole role;
        if (contains(categorical, position)) {
            values = self.attr("get_labels")(column, self.attr("label_maps_")[position]);
            role = ColumnRole::Categorical;
        } else if (contains(datetimes, position)) {
            values = self.attr("get_epochs_from_datetime")(column);
            role = ColumnRole::Datetime;
        } else if (contains(strings, position)) {
            continue;
        } else {
            values = casts.apply(colid, column);
            role = ColumnRole::Cast;
        }
        pieces.append(values[new_axis]);
        describe_column(role, position, col_names, col_dtypes, np, names, dtypes);
    }
    py::object result;
    if (pieces.empty()) {
        // Every column was an other string column: nothing to join.
        result = np.attr("empty")(py::make_tuple(shape[0], 0));
    } else {
        result = np.attr("concatenate")(py::tuple(pieces), 1);
    }
    check_result_width(result, n, strings, categorical, datetimes);
    return result;
}

// --- column conversions ----------------------------------------------------------

// Nanoseconds since 1970-01-01 whatever unit pandas parses the dates in; a
// missing date gives NaN (the array is then float64) rather than numpy's
// smallest int64.
py::object get_epochs_from_datetime(const py::object & /*self*/, const py::object &column) {
    py::object np = ns("np");
    py::object parsed = ns("pd").attr("to_datetime")(column);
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

// label_map[x] for every cell x of `column`, -1 for a value the map lacks.
py::object get_labels(const py::object &column, const py::object &label_map) {
    if (py::isinstance<py::dict>(label_map)) {
        if (auto labels = lookup_labels(column, py::reinterpret_borrow<py::dict>(label_map), -1)) {
            return std::move(*labels);
        }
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

py::object get_label_map(const py::object &dfc) { return build_label_map(dfc); }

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
