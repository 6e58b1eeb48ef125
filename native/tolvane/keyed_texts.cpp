// The gates read X's cells (group_texts.hpp, group_object_stats.hpp) after
// the last call that may run Python code, and hold what they keep of them
// before the next one.
//
// The count and the aggregation: X's keys grouped (TextGroups), the distinct
// keys held with their UTF-8 bytes and sorted by them (code-point order, in
// which pandas sorts the arrow strings of group keys), the count or the
// statistic per key (GroupedNumbers), and the index written as arrow buffers.
//
// The lookup: every row's key found among the fitted texts (FittedTexts),
// the texts not fitted held with their UTF-8 bytes, then every row's value
// and the UTF-8 bytes of the result's index written run by run on several
// threads (the buffers pyarrow builds from the cells: large_string, a
// missing cell null and of no length), object values on this thread.
#include "tolvane/keyed_texts.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/arrow_texts.hpp"
#include "common/number_cells.hpp"
#include "common/parallel.hpp"
#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/namespace.hpp"
#include "common/py/native_identity.hpp"
#include "tolvane/group_keys.hpp"
#include "tolvane/group_object_stats.hpp"
#include "tolvane/group_texts.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;

bool is_exact_ndarray(const py::object &X) {
    return Py_TYPE(X.ptr()) == py::detail::npy_api::get().PyArray_Type_;
}

// The dtype pandas gives a column of texts right now, when it is "str" held
// by pyarrow with NaN for a missing value; nothing otherwise (pandas without
// pyarrow, or with the inference of that dtype turned off).
std::optional<py::object> arrow_text_dtype() {
    py::object pd = ns("pd");
    py::object dtype = pd.attr("api").attr("types").attr("pandas_dtype")("str");
    if (!py::type::of(dtype).is(pd.attr("StringDtype")) ||
        !py::str(dtype.attr("storage")).equal(py::str("pyarrow"))) {
        return std::nullopt;
    }
    py::object na_value = dtype.attr("na_value");
    if (!PyFloat_CheckExact(na_value.ptr()) || !std::isnan(PyFloat_AS_DOUBLE(na_value.ptr()))) {
        return std::nullopt;
    }
    return dtype;
}

// What the gates read the key cells with: the "str" dtype pandas would give
// them and pd.NA's type (held while the cells are read).
struct KeyReading {
    py::object dtype;
    py::object na_type;

    const PyTypeObject *na() const { return reinterpret_cast<const PyTypeObject *>(na_type.ptr()); }
};

std::optional<KeyReading> key_reading() {
    auto dtype = arrow_text_dtype();
    if (!dtype) {
        return std::nullopt;
    }
    return KeyReading{std::move(*dtype), py::type::of(ns("pd").attr("NA"))};
}

// The UTF-8 bytes of an exact str, kept in the object; nothing (and no error
// set) for a text that has none (lone surrogates), which pandas refuses.
std::optional<std::string_view> utf8_of(PyObject *text) {
    Py_ssize_t size = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(text, &size);
    if (!bytes) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(bytes, static_cast<std::size_t>(size));
}

// The distinct keys of a grouping, held (their bytes live in them), with
// their UTF-8 bytes, by key number.
struct HeldKeys {
    std::vector<py::object> held;
    std::vector<std::string_view> bytes;
};

// Holds the keys; nothing when a key has no UTF-8 form (pandas refuses the
// column: its error is raised on its road).
std::optional<HeldKeys> hold_keys(const TextGroups &groups) {
    HeldKeys keys;
    keys.held.reserve(groups.size());
    keys.bytes.reserve(groups.size());
    for (std::size_t k = 0; k < groups.size(); ++k) {
        keys.held.push_back(py::reinterpret_borrow<py::object>(groups.key(k)));
        const auto bytes = utf8_of(groups.key(k));
        if (!bytes) {
            return std::nullopt;
        }
        keys.bytes.push_back(*bytes);
    }
    return keys;
}

// The key numbers in the order of their UTF-8 bytes (code-point order).
std::vector<std::size_t> sorted_keys(const HeldKeys &keys) {
    std::vector<std::size_t> order(keys.bytes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keys.bytes[a] < keys.bytes[b]; });
    return order;
}

// pd.Index of the texts `keys.bytes[order[0]], ...` in `dtype`, named `name`,
// held in arrow buffers written here.
py::object text_index(const HeldKeys &keys, const std::vector<std::size_t> &order, const py::object &dtype,
                      const py::object &name) {
    std::size_t total = 0;
    for (const std::size_t k : order) {
        total += keys.bytes[k].size();
    }
    ArrowTextsWriter writer(static_cast<ssize_t>(order.size()), total, 0);
    auto cursor = writer.cursor();
    for (const std::size_t k : order) {
        cursor.append(keys.bytes[k]);
    }
    py::object pd = ns("pd");
    py::object texts = pd.attr("arrays").attr("ArrowStringArray")(writer.finish(), py::arg("dtype") = dtype);
    return pd.attr("Index")(texts, py::arg("name") = name, py::arg("copy") = false);
}

// --- the count ----------------------------------------------------------------

// The one column of X as a one-dimensional array, when X is exactly a numpy
// ndarray of objects of one dimension, or of two with one column.
std::optional<py::array> single_object_column(const py::object &X) {
    if (!is_exact_ndarray(X)) {
        return std::nullopt;
    }
    const auto view = object_matrix(X, OneDimensional::kAsColumn);
    if (!view || view->columns != 1) {
        return std::nullopt;
    }
    py::array array = py::reinterpret_borrow<py::array>(X);
    if (array.ndim() == 1) {
        return array;
    }
    return py::reinterpret_borrow<py::array>(column_slice(X, 0));
}

// The groups of a key column viewed now; nothing when a cell is neither a
// text nor missing, or when no cell is a text (pandas does not read the
// column as texts then).
std::optional<TextGroups> group_keys(const ObjectColumnView &cells, const KeyReading &reading,
                                     bool keep_codes) {
    std::optional<TextGroups> groups;
    try {
        groups = TextGroups::of(cells, reading.na(), keep_codes);
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
    if (!groups || groups->size() == 0) {
        return std::nullopt;
    }
    return groups;
}

// --- the aggregation ------------------------------------------------------------

// A number cell reader that has met pd.NA and pd.NaT and knows them: it
// reads every other cell by its type alone, calling nothing (as the reading
// threads need). Nothing when it does not know them.
std::optional<NumberCellReader> primed_reader() {
    NumberCellReader reader;
    py::object pd = ns("pd");
    if (reader.read(pd.attr("NA").ptr()).kind != NumberCellKind::kPandasNA ||
        reader.read(pd.attr("NaT").ptr()).kind != NumberCellKind::kNaT) {
        return std::nullopt;
    }
    return reader;
}

// A new object array holding, per group, what make(g) makes (a new reference).
template <typename Make>
py::array objects_of(std::size_t groups, Make &&make) {
    py::array out(import_from("numpy", "empty")(static_cast<ssize_t>(groups), "O"));
    auto *slots = static_cast<char *>(out.mutable_data());
    for (std::size_t g = 0; g < groups; ++g) {
        store_object_cell(slots + g * sizeof(PyObject *), checked(make(g)));
    }
    return out;
}

py::array float_objects(const std::vector<double> &values) {
    return objects_of(values.size(), [&](std::size_t g) { return PyFloat_FromDouble(values[g]); });
}

// The statistic `how` of the grouped numbers, as pandas gives it on an
// object column: object values, float64 for std. Nothing when pandas' own
// road is left to decide.
std::optional<py::array> object_statistic(const GroupedNumbers &numbers, std::size_t groups, Reduction how) {
    using Kind = GroupedNumbers::Kind;
    switch (how) {
        case Reduction::Mean: return float_objects(numbers.means());
        case Reduction::Median:
            if (numbers.has_negative_zero()) {
                return std::nullopt;  // which zero numpy's partition leaves in the middle
            }
            return float_objects(numbers.medians());
        case Reduction::Std: {
            if (numbers.has_pandas_na()) {
                return std::nullopt;  // pandas' float64 cast raises on it
            }
            const std::vector<double> stds = numbers.stds();
            py::array_t<double> out(static_cast<ssize_t>(groups));
            std::copy(stds.begin(), stds.end(), out.mutable_data());
            return out;
        }
        case Reduction::Min:
        case Reduction::Max: break;
    }
    if (numbers.kind() == Kind::kMixed) {
        return std::nullopt;  // Python compares ints and floats exactly: left to it
    }
    const auto best = numbers.extremes(how == Reduction::Min);
    return objects_of(groups, [&](std::size_t g) {
        return !best.seen[g]                      ? PyFloat_FromDouble(kNaN)
               : numbers.kind() == Kind::kFloats ? PyFloat_FromDouble(best.real[g])
               : numbers.kind() == Kind::kBools  ? PyBool_FromLong(best.integer[g] != 0)
                                                 : PyLong_FromLongLong(best.integer[g]);
    });
}

// --- the lookup -------------------------------------------------------------------

// The fitted Series read natively: distinct exact texts, and their values.
struct FittedSeries {
    enum class Values { kInt64, kFloat64, kObjects };
    py::object texts;        // a fresh object array, kept alive for the borrowed texts
    py::object value_array;  // the Series' values, kept alive for the views below
    py::object name;         // the Series' name, which the result takes
    ObjectColumnView text_cells;
    Values kind = Values::kFloat64;
    NumericColumn numbers;    // int64 or float64 values
    ObjectColumnView objects; // object values
};

// The fitted attribute read as the fitted Series, when it is one the lookup
// handles: an exact Series of int64 or float64 in native byte order or of
// objects, on an exact Index of `dtype`. Read from the instance's own
// attributes only, when the class defines no such attribute (nothing that
// could run code on access).
std::optional<FittedSeries> fitted_series(const py::object &self, const char *attribute,
                                          const py::object &dtype) {
    if (py::hasattr(py::type::of(self), attribute)) {
        return std::nullopt;
    }
    py::object own = py::getattr(self, "__dict__", py::none());
    if (!PyDict_Check(own.ptr())) {
        return std::nullopt;
    }
    py::object fitted = dict_item(own, py::str(attribute));
    if (!fitted.ptr()) {
        return std::nullopt;
    }
    py::object pd = ns("pd");
    if (!py::type::of(fitted).is(pd.attr("Series"))) {
        return std::nullopt;
    }
    py::object index = fitted.attr("index");
    if (!py::type::of(index).is(pd.attr("Index")) || !compares(index.attr("dtype"), dtype, Py_EQ) ||
        !py::isinstance(fitted.attr("dtype"), ns("np").attr("dtype"))) {
        return std::nullopt;
    }
    FittedSeries series;
    series.name = fitted.attr("name");
    series.texts = index.attr("to_numpy")();
    series.value_array = fitted.attr("to_numpy")();
    const auto texts = object_column(series.texts);
    const auto values = typed_column(series.value_array);
    if (!texts || !values || texts->size != values->size) {
        return std::nullopt;
    }
    series.text_cells = *texts;
    if (values->holds_objects()) {
        series.kind = FittedSeries::Values::kObjects;
        series.objects = values->objects();
        return series;
    }
    const auto numbers = numeric_column(series.value_array);
    if (!numbers) {
        return std::nullopt;
    }
    series.numbers = *numbers;
    series.kind = numbers->kind == NumericKind::Int64 ? FittedSeries::Values::kInt64 : FittedSeries::Values::kFloat64;
    return series;
}

// The fitted texts found by content, with the UTF-8 bytes of each (which
// live in the fitted Series' text objects).
struct FittedKeys {
    FittedTexts texts;
    std::vector<std::string_view> bytes;
    std::vector<std::size_t> sizes;
};

// Nothing when the fitted texts are not distinct exact str (reindex has its
// own rules for those) or one has no UTF-8 form.
std::optional<FittedKeys> fitted_keys(const FittedSeries &fitted) {
    auto texts = FittedTexts::of(fitted.text_cells);
    if (!texts) {
        return std::nullopt;
    }
    FittedKeys keys{std::move(*texts), {}, {}};
    for (ssize_t k = 0; k < fitted.text_cells.size; ++k) {
        const auto bytes = utf8_of(fitted.text_cells.peek(k));
        if (!bytes) {
            return std::nullopt;
        }
        keys.bytes.push_back(*bytes);
        keys.sizes.push_back(bytes->size());
    }
    return keys;
}

// Where every row's key was found (FittedTexts::find_rows), and the texts of
// the rows whose keys were not, held with their UTF-8 bytes.
struct RowsFound {
    std::unique_ptr<std::int32_t[]> position;
    std::vector<FittedTexts::Run> runs;
    std::vector<py::object> unseen;
    std::vector<std::string_view> unseen_bytes;  // in row order
    std::vector<std::size_t> first_unseen;       // per run: its first in unseen_bytes
    std::vector<std::int64_t> first_byte;        // per run: where its rows' bytes start
    std::size_t rows = 0;
    std::size_t missing = 0;
    std::size_t total_bytes = 0;
};

// Finds the rows of `cells` (viewed after the last call that may run Python
// code); nothing when a cell is neither a text nor missing, when no cell is
// a text, or when a text not fitted has no UTF-8 form.
std::optional<RowsFound> find_rows(const ObjectColumnView &cells, const KeyReading &reading,
                                   const FittedKeys &fitted) {
    RowsFound found;
    found.rows = static_cast<std::size_t>(cells.size);
    found.position.reset(new std::int32_t[found.rows]);
    auto runs = fitted.texts.find_rows(cells, reading.na(), fitted.sizes, found.position.get());
    if (!runs) {
        return std::nullopt;
    }
    found.runs = std::move(*runs);
    std::int64_t at = 0;
    for (const FittedTexts::Run &run : found.runs) {
        found.first_unseen.push_back(found.unseen_bytes.size());
        found.first_byte.push_back(at);
        at += static_cast<std::int64_t>(run.bytes);
        found.missing += run.missing;
        for (const std::size_t row : run.unseen) {
            PyObject *text = cells.peek(static_cast<ssize_t>(row));
            found.unseen.push_back(py::reinterpret_borrow<py::object>(text));
            const auto bytes = utf8_of(text);
            if (!bytes) {
                return std::nullopt;
            }
            found.unseen_bytes.push_back(*bytes);
            at += static_cast<std::int64_t>(bytes->size());
        }
    }
    if (found.missing == found.rows) {
        return std::nullopt;  // no text: pandas does not read the column as texts
    }
    found.total_bytes = static_cast<std::size_t>(at);
    return found;
}

// Every row's fitted value, as reindex gives it: int64 when the fitted
// values are and every row found its key, float64 with NaN otherwise, or the
// fitted objects with NaN; and the rows' keys as a large_string array (each
// row's UTF-8 bytes, a missing one null), both written run by run on several
// threads, the objects on this one.
struct LookedUp {
    py::array values;
    py::object keys;
};

LookedUp look_up_rows(const RowsFound &found, const FittedKeys &keys, const FittedSeries &fitted) {
    using Values = FittedSeries::Values;
    const auto n = static_cast<ssize_t>(found.rows);
    const std::size_t unmatched = found.missing + found.unseen.size();
    const bool as_int64 = fitted.kind == Values::kInt64 && unmatched == 0;
    LookedUp out;
    // A new object array starts with empty slots (numpy zero-fills it), each
    // given its object below.
    out.values = fitted.kind == Values::kObjects ? py::array(py::dtype("O"), n)
                 : as_int64                      ? py::array(py::array_t<std::int64_t>(n))
                                                 : py::array(py::array_t<double>(n));
    void *values = out.values.mutable_data();
    ArrowTextsWriter writer(n, found.total_bytes, found.missing);
    const std::int32_t *position = found.position.get();
    const NumericColumn &numbers = fitted.numbers;
    {
        // Plain memory: the texts' bytes live in the held objects.
        WithoutGilFrom released(n);
        run_in_blocks(found.runs.size(), found.runs.size(), [&](std::size_t first, std::size_t last) {
            for (std::size_t r = first; r < last; ++r) {
                const FittedTexts::Run &run = found.runs[r];
                auto cursor = writer.cursor(static_cast<ssize_t>(run.begin), found.first_byte[r]);
                std::size_t unseen = found.first_unseen[r];
                for (std::size_t i = run.begin; i < run.end; ++i) {
                    const std::int32_t p = position[i];
                    if (p >= 0) {
                        cursor.append(keys.bytes[static_cast<std::size_t>(p)]);
                    } else if (p == FittedTexts::kUnseen) {
                        cursor.append(found.unseen_bytes[unseen++]);
                    } else {
                        cursor.append_null();
                    }
                    if (fitted.kind == Values::kObjects) {
                        continue;
                    }
                    if (as_int64) {
                        static_cast<std::int64_t *>(values)[i] = numbers.at<std::int64_t>(p);
                    } else {
                        static_cast<double *>(values)[i] =
                            p < 0                             ? kNaN
                            : fitted.kind == Values::kFloat64 ? numbers.at<double>(p)
                                                              : as_double(numbers.at<std::int64_t>(p));
                    }
                }
            }
        });
    }
    if (fitted.kind == Values::kObjects) {
        // The measured loop of the lookup: each slot takes a new reference.
        auto **slots = static_cast<PyObject **>(values);
        const py::object nan = ns("np").attr("nan");
        for (ssize_t i = 0; i < n; ++i) {
            const std::int32_t p = position[i];
            PyObject *value = p < 0 ? nan.ptr() : fitted.objects.peek(p);
            value = value ? value : Py_None;
            Py_INCREF(value);
            slots[i] = value;
        }
    }
    out.keys = writer.finish();
    return out;
}

// The key column of X for a lookup: the one column of a one-column array, or
// the first column of a matrix (whose width is checked against the fit).
std::optional<py::array> lookup_key_column(const py::object &self, const py::object &X, bool whole_matrix) {
    if (!whole_matrix) {
        return single_object_column(X);
    }
    if (!is_exact_ndarray(X)) {
        return std::nullopt;
    }
    const auto view = object_matrix(X);
    if (!view) {
        return std::nullopt;
    }
    // The keys are the first column.
    check_columns_against_fit(self, view->columns, 1);
    return py::reinterpret_borrow<py::array>(column_slice(X, 0));
}

}  // namespace

std::optional<py::object> try_count_text_keys(const py::object &X) {
    if (general_paths_forced()) {
        return std::nullopt;
    }
    const auto column = single_object_column(X);
    const auto reading = key_reading();
    if (!column || !reading) {
        return std::nullopt;
    }
    const auto cells = object_column(*column);
    const auto groups = cells ? group_keys(*cells, *reading, false) : std::nullopt;
    if (!groups) {
        return std::nullopt;
    }
    const auto keys = hold_keys(*groups);
    if (!keys) {
        return std::nullopt;
    }
    const std::vector<std::size_t> order = sorted_keys(*keys);
    py::array_t<std::int64_t> counts(static_cast<ssize_t>(order.size()));
    std::int64_t *count_of = counts.mutable_data();
    for (std::size_t r = 0; r < order.size(); ++r) {
        count_of[r] = groups->count(order[r]);
    }
    const py::int_ label(0);
    py::object index = text_index(*keys, order, reading->dtype, label);
    return ns("pd").attr("Series")(counts, py::arg("index") = index, py::arg("name") = label,
                                   py::arg("copy") = false);
}

std::optional<py::object> try_reduce_text_keys(const py::object &X, Reduction how) {
    if (general_paths_forced() || !is_exact_ndarray(X)) {
        return std::nullopt;
    }
    const auto reading = key_reading();
    const auto reader = reading ? primed_reader() : std::nullopt;
    if (!reader) {
        return std::nullopt;
    }
    // Every cell is read before anything that may run Python code.
    const auto matrix = object_matrix(X);
    if (!matrix || matrix->columns != 2) {
        return std::nullopt;
    }
    const auto groups = group_keys(matrix->column(0), *reading, true);
    const auto keys = groups ? hold_keys(*groups) : std::nullopt;
    if (!keys) {
        return std::nullopt;
    }
    // The keys in code-point order, each gathering the numbers of its rows.
    const std::vector<std::size_t> order = sorted_keys(*keys);
    std::optional<GroupedNumbers> numbers;
    try {
        std::vector<std::int32_t> rank_of(order.size());
        for (std::size_t r = 0; r < order.size(); ++r) {
            rank_of[order[r]] = static_cast<std::int32_t>(r);
        }
        const bool extremes = how == Reduction::Min || how == Reduction::Max;
        numbers = GroupedNumbers::gather(*groups, rank_of, order.size(), matrix->column(1), *reader, extremes);
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
    const auto values = numbers ? object_statistic(*numbers, order.size(), how) : std::nullopt;
    if (!values) {
        return std::nullopt;
    }
    py::object index = text_index(*keys, order, reading->dtype, py::int_(0));
    return ns("pd").attr("Series")(*values, py::arg("index") = index, py::arg("name") = py::int_(1),
                                   py::arg("copy") = false);
}

std::optional<py::object> try_lookup_text_keys(const py::object &self, const py::object &X,
                                               const FittedLookup &lookup) {
    if (general_paths_forced() || !uses_native_method(self, lookup.method, kThisModule, lookup.qualname)) {
        return std::nullopt;
    }
    const auto column = lookup_key_column(self, X, lookup.whole_matrix);
    const auto reading = column ? key_reading() : std::nullopt;
    const auto fitted = reading ? fitted_series(self, lookup.attribute, reading->dtype) : std::nullopt;
    if (!fitted) {
        return std::nullopt;
    }
    std::optional<LookedUp> looked_up;
    try {
        const auto keys = fitted_keys(*fitted);
        // The cells are viewed after the last call that may run Python code.
        const auto cells = keys ? object_column(*column) : std::nullopt;
        const auto found = cells ? find_rows(*cells, *reading, *keys) : std::nullopt;
        if (!found) {
            return std::nullopt;
        }
        looked_up = look_up_rows(*found, *keys, *fitted);
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
    py::object pd = ns("pd");
    py::object texts =
        pd.attr("arrays").attr("ArrowStringArray")(looked_up->keys, py::arg("dtype") = reading->dtype);
    // The keys' column is labelled 0: it names the index, as reindex takes
    // the name of the Series it is given.
    py::object index = pd.attr("Index")(texts, py::arg("name") = py::int_(0), py::arg("copy") = false);
    return pd.attr("Series")(looked_up->values, py::arg("index") = index, py::arg("name") = fitted->name,
                             py::arg("copy") = false);
}

}  // namespace kestro::tolvane
