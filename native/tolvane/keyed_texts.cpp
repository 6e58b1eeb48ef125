// The count: one pass marks the missing cells and checks every other cell is
// an exact str, then unique_texts_counted counts the texts and sorts them in
// code-point order, the order of their UTF-8 bytes in which pandas sorts the
// arrow strings of the group keys.
//
// The lookup: the distinct texts of the key column are found in a table of
// their own (most cells are one of a few objects, settled by address in the
// first slot probed), each distinct text once in the table of fitted texts,
// and then every row takes its count and its UTF-8 bytes by its key's rank.
// The bytes, their offsets and the validity bits are the buffers of the
// index's arrow array, as pyarrow builds them from the cells: large_string,
// a missing cell null and of no length.
#include "tolvane/keyed_texts.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/distinct.hpp"
#include "common/distinct_tables.hpp"
#include "common/markers.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/namespace.hpp"
#include "common/py/native_identity.hpp"
#include "tolvane/group_keys.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;
using distinct_tables::TextSet;

bool is_text_cell(PyObject *cell) { return cell != nullptr && PyUnicode_CheckExact(cell); }

// The one column of X as a one-dimensional array, when X is exactly a numpy
// ndarray of objects of one dimension, or of two with one column.
std::optional<py::array> single_object_column(const py::object &X) {
    const auto &api = py::detail::npy_api::get();
    if (Py_TYPE(X.ptr()) != api.PyArray_Type_) {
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

// A key column the gates read: its one column and the dtype pandas would
// give it. The view of its cells is taken where they are read, after the
// last call that may run Python code.
struct TextKeys {
    py::array column;
    py::object dtype;
};

std::optional<TextKeys> text_keys_of(const py::object &X) {
    auto column = single_object_column(X);
    if (!column) {
        return std::nullopt;
    }
    auto dtype = arrow_text_dtype();
    if (!dtype) {
        return std::nullopt;
    }
    return TextKeys{std::move(*column), std::move(*dtype)};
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

// --- the lookup ----------------------------------------------------------------

// The fitted Series read natively: distinct exact texts, and their values.
struct FittedCounts {
    py::object texts;         // a fresh object array, kept alive for the borrowed texts
    py::object value_array;   // the Series' values, kept alive for the view below
    py::object name;          // the Series' name, which the result takes
    ObjectColumnView text_cells;
    NumericColumn values;
};

// self.hsh_ read as the fitted Series, when it is one the lookup handles: an
// exact Series of int64 or float64 in native byte order, on an exact Index of
// `dtype`. Read from the instance's own attributes only, when the class
// defines no such attribute (nothing that could run code on access).
std::optional<FittedCounts> fitted_counts(const py::object &self, const py::object &dtype) {
    if (py::hasattr(py::type::of(self), "hsh_")) {
        return std::nullopt;
    }
    py::object own = py::getattr(self, "__dict__", py::none());
    if (!PyDict_Check(own.ptr())) {
        return std::nullopt;
    }
    py::object fitted = dict_item(own, py::str("hsh_"));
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
    FittedCounts counts;
    counts.name = fitted.attr("name");
    counts.texts = index.attr("to_numpy")();
    counts.value_array = fitted.attr("to_numpy")();
    const auto texts = object_column(counts.texts);
    const auto values = numeric_column(counts.value_array);
    if (!texts || !values || texts->size != values->size) {
        return std::nullopt;
    }
    counts.text_cells = *texts;
    counts.values = *values;
    return counts;
}

// Every row's key, by rank among the distinct keys of the column.
struct KeyRanks {
    std::vector<std::int64_t> rank;         // per row; -1 for a missing cell
    std::vector<std::string_view> bytes;    // per distinct key: its UTF-8 bytes
    std::vector<std::int64_t> fitted;       // per distinct key: its fitted position, -1 if none
    std::vector<py::object> held;           // the distinct keys, held: their bytes live in them
    std::size_t total_bytes = 0;
    std::size_t nulls = 0;
    std::size_t unmatched = 0;  // rows without a fitted value (missing cells included)
};

// Ranks the keys of `rows` and finds each distinct one among the fitted
// texts; nothing when a cell is neither an exact str nor missing, when no
// cell is a str, when a text has no UTF-8 form, or when the fitted texts are
// not distinct exact str. Runs no Python code while it reads borrowed cells.
std::optional<KeyRanks> rank_keys(const ObjectColumnView &rows, const ObjectColumnView &fitted_texts) {
    TextSet fitted;
    for (ssize_t k = 0; k < fitted_texts.size; ++k) {
        PyObject *text = fitted_texts.peek(k);
        if (!is_text_cell(text) || fitted.index_of(text) != static_cast<std::size_t>(k)) {
            return std::nullopt;  // a missing or repeated fitted key: reindex has its own rules
        }
    }
    KeyRanks ranks;
    ranks.rank.resize(static_cast<std::size_t>(rows.size));
    TextSet keys;
    PyObject *last = nullptr;
    std::int64_t last_rank = -1;
    std::size_t last_length = 0;
    bool last_unmatched = true;
    for (ssize_t i = 0; i < rows.size; ++i) {
        PyObject *cell = rows.peek(i);
        if (cell != last || last == nullptr) {
            if (is_text_cell(cell)) {
                const std::size_t rank = keys.index_of(cell);
                if (rank == ranks.bytes.size()) {
                    const auto bytes = utf8_of(cell);
                    if (!bytes) {
                        return std::nullopt;
                    }
                    ranks.bytes.push_back(*bytes);
                    ranks.held.push_back(py::reinterpret_borrow<py::object>(cell));
                    const std::size_t found = fitted.index_of(cell);
                    ranks.fitted.push_back(found < static_cast<std::size_t>(fitted_texts.size)
                                               ? static_cast<std::int64_t>(found)
                                               : -1);
                }
                last_rank = static_cast<std::int64_t>(rank);
                last_length = ranks.bytes[rank].size();
                last_unmatched = ranks.fitted[rank] < 0;
            } else if (is_plain_null(cell)) {
                last_rank = -1;
                last_length = 0;
                last_unmatched = true;
            } else {
                return std::nullopt;
            }
            last = cell;
        }
        ranks.rank[static_cast<std::size_t>(i)] = last_rank;
        ranks.total_bytes += last_length;
        ranks.nulls += last_rank < 0;
        ranks.unmatched += last_unmatched;
    }
    if (ranks.bytes.empty()) {
        return std::nullopt;  // no text: pandas does not read the column as texts
    }
    return ranks;
}

// The arrow buffers of the keys and the fitted value of every row.
struct LookedUp {
    py::array values;
    py::array_t<std::int64_t> offsets;
    py::array_t<std::uint8_t> data;
    py::array_t<std::uint8_t> validity;  // empty when no cell is missing
};

// Whether the looked-up values are int64: the fitted ones are and every row
// found its key (reindex gives float64 with NaN otherwise).
bool int_values(const KeyRanks &ranks, const FittedCounts &fitted) {
    return fitted.values.kind == NumericKind::Int64 && ranks.unmatched == 0;
}

// The result's arrays, of the sizes `ranks` gives; write_rows fills them.
LookedUp allocate_rows(const KeyRanks &ranks, bool as_int64) {
    const std::size_t n = ranks.rank.size();
    return LookedUp{as_int64 ? py::array(py::array_t<std::int64_t>(static_cast<ssize_t>(n)))
                             : py::array(py::array_t<double>(static_cast<ssize_t>(n))),
                    py::array_t<std::int64_t>(static_cast<ssize_t>(n + 1)),
                    py::array_t<std::uint8_t>(static_cast<ssize_t>(ranks.total_bytes)),
                    py::array_t<std::uint8_t>(static_cast<ssize_t>(ranks.nulls ? (n + 7) / 8 : 0))};
}

void write_rows(const KeyRanks &ranks, const FittedCounts &fitted, bool as_int64, LookedUp &out) {
    const std::size_t n = ranks.rank.size();
    std::int64_t *offsets = out.offsets.mutable_data();
    char *data = reinterpret_cast<char *>(out.data.mutable_data());
    std::uint8_t *validity = out.validity.mutable_data();
    void *values = out.values.mutable_data();
    const std::int64_t *ranks_of = ranks.rank.data();
    // Plain memory from here on: the keys' bytes live in the held objects.
    WithoutGilFrom released(static_cast<ssize_t>(n));
    if (ranks.nulls) {
        std::memset(validity, 0, (n + 7) / 8);
    }
    std::int64_t at = 0;
    offsets[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t rank = ranks_of[i];
        if (rank >= 0) {
            const std::string_view bytes = ranks.bytes[static_cast<std::size_t>(rank)];
            std::memcpy(data + at, bytes.data(), bytes.size());
            at += static_cast<std::int64_t>(bytes.size());
            if (ranks.nulls) {
                validity[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
            }
        }
        offsets[i + 1] = at;
    }
    // The fitted value of row i, from the fitted position of its key.
    auto position = [&](std::size_t i) -> std::int64_t {
        const std::int64_t rank = ranks_of[i];
        return rank < 0 ? -1 : ranks.fitted[static_cast<std::size_t>(rank)];
    };
    const NumericColumn &fitted_values = fitted.values;
    if (as_int64) {
        auto *out_values = static_cast<std::int64_t *>(values);
        for (std::size_t i = 0; i < n; ++i) {
            out_values[i] = fitted_values.at<std::int64_t>(static_cast<ssize_t>(position(i)));
        }
    } else {
        auto *out_values = static_cast<double *>(values);
        const bool from_int64 = fitted_values.kind == NumericKind::Int64;
        for (std::size_t i = 0; i < n; ++i) {
            const auto p = static_cast<ssize_t>(position(i));
            out_values[i] = p < 0        ? kNaN
                            : from_int64 ? as_double(fitted_values.at<std::int64_t>(p))
                                         : fitted_values.at<double>(p);
        }
    }
}

}  // namespace

std::optional<py::object> try_count_text_keys(const py::object &X) {
    if (general_paths_forced()) {
        return std::nullopt;
    }
    const auto keys = text_keys_of(X);
    if (!keys) {
        return std::nullopt;
    }
    const auto cells = object_column(keys->column);
    if (!cells) {
        return std::nullopt;
    }
    std::optional<TextCounts> counted;
    try {
        // The missing cells are left out of the count, which declines at any
        // other cell that is not an exact str.
        std::vector<unsigned char> missing(static_cast<std::size_t>(cells->size), 0);
        for (ssize_t i = 0; i < cells->size; ++i) {
            missing[static_cast<std::size_t>(i)] = is_plain_null(cells->peek(i));
        }
        counted = unique_texts_counted(keys->column, missing.data());
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
    if (!counted || counted->cells == 0) {
        return std::nullopt;  // no text: pandas does not read the column as texts
    }
    const auto texts = object_column(counted->values);
    for (ssize_t k = 0; texts && k < texts->size; ++k) {
        if (!utf8_of(texts->peek(k))) {
            return std::nullopt;  // pandas refuses the column: its error is raised on its road
        }
    }
    py::object pd = ns("pd");
    const py::int_ label(0);
    py::object index = pd.attr("Index")(counted->values, py::arg("dtype") = keys->dtype, py::arg("name") = label);
    return pd.attr("Series")(counted->counts, py::arg("index") = index, py::arg("name") = label);
}

std::optional<py::object> try_lookup_text_keys(const py::object &self, const py::object &X) {
    if (general_paths_forced() || !uses_native_method(self, "get_hsh", kThisModule, "Frequency.get_hsh")) {
        return std::nullopt;
    }
    const auto keys = text_keys_of(X);
    if (!keys) {
        return std::nullopt;
    }
    const auto fitted = fitted_counts(self, keys->dtype);
    if (!fitted) {
        return std::nullopt;
    }
    const auto cells = object_column(keys->column);
    if (!cells) {
        return std::nullopt;
    }
    std::optional<LookedUp> looked_up;
    std::size_t nulls = 0;
    try {
        const auto ranks = rank_keys(*cells, fitted->text_cells);
        if (!ranks) {
            return std::nullopt;
        }
        const bool as_int64 = int_values(*ranks, *fitted);
        looked_up = allocate_rows(*ranks, as_int64);
        write_rows(*ranks, *fitted, as_int64, *looked_up);
        nulls = ranks->nulls;
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
    py::object py_buffer = import_from("pyarrow", "py_buffer");
    py::list buffers;
    if (nulls) {
        buffers.append(py_buffer(looked_up->validity));
    } else {
        buffers.append(py::none());
    }
    buffers.append(py_buffer(looked_up->offsets));
    buffers.append(py_buffer(looked_up->data));
    py::object arrow = import_from("pyarrow", "Array")
                           .attr("from_buffers")(import_from("pyarrow", "large_string")(), cells->size,
                                                 buffers, py::arg("null_count") = nulls);
    py::object pd = ns("pd");
    py::object texts = pd.attr("arrays").attr("ArrowStringArray")(arrow, py::arg("dtype") = keys->dtype);
    // The keys' column is labelled 0: it names the index, as reindex takes
    // the name of the Series it is given.
    py::object index = pd.attr("Index")(texts, py::arg("name") = py::int_(0), py::arg("copy") = false);
    return pd.attr("Series")(looked_up->values, py::arg("index") = index, py::arg("name") = fitted->name,
                             py::arg("copy") = false);
}

}  // namespace kestro::tolvane
