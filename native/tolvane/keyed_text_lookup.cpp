// The lookup of keyed_texts.hpp: every row's key found among the fitted
// texts (FittedTexts, group_texts.hpp) after the last call that may run
// Python code, the texts not fitted held with their UTF-8 bytes before the
// next one, then every row's value and the UTF-8 bytes of the result's index
// written run by run on several threads (the buffers pyarrow builds from the
// cells: large_string, a missing cell null and of no length), object values
// on this thread.
#include "tolvane/keyed_texts.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/arrow_texts.hpp"
#include "common/parallel.hpp"
#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/namespace.hpp"
#include "common/py/native_identity.hpp"
#include "tolvane/fitted_values.hpp"
#include "tolvane/group_keys.hpp"
#include "tolvane/group_texts.hpp"
#include "tolvane/keyed_text_cells.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;

// The fitted Series read natively: distinct exact texts, and their values.
struct FittedSeries {
    py::object texts;  // a fresh object array, kept alive for the borrowed texts
    py::object name;   // the Series' name, which the result takes
    ObjectColumnView text_cells;
    FittedValues values;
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
    if (!is_exact_pandas(fitted, "Series")) {
        return std::nullopt;
    }
    py::object index = fitted.attr("index");
    if (!is_exact_pandas(index, "Index") || !compares(index.attr("dtype"), dtype, Py_EQ) ||
        !py::isinstance(fitted.attr("dtype"), ns("np").attr("dtype"))) {
        return std::nullopt;
    }
    FittedSeries series;
    series.name = fitted.attr("name");
    series.texts = index.attr("to_numpy")();
    const auto texts = object_column(series.texts);
    auto values = FittedValues::of(fitted.attr("to_numpy")());
    if (!texts || !values || texts->size != values->size()) {
        return std::nullopt;
    }
    series.text_cells = *texts;
    series.values = std::move(*values);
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

LookedUp look_up_rows(const RowsFound &found, const FittedKeys &keys, const FittedValues &fitted) {
    using Kind = FittedValues::Kind;
    const auto n = static_cast<ssize_t>(found.rows);
    const std::size_t unmatched = found.missing + found.unseen.size();
    const bool as_int64 = fitted.kind == Kind::kInt64 && unmatched == 0;
    LookedUp out;
    // A new object array starts with empty slots (numpy zero-fills it), each
    // given its object below.
    out.values = fitted.kind == Kind::kObjects ? py::array(py::dtype("O"), n)
                 : as_int64                    ? py::array(py::array_t<std::int64_t>(n))
                                               : py::array(py::array_t<double>(n));
    void *values = out.values.mutable_data();
    ArrowTextsWriter writer(n, found.total_bytes, found.missing);
    const std::int32_t *position = found.position.get();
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
                    if (fitted.kind == Kind::kObjects) {
                        continue;
                    }
                    if (as_int64) {
                        static_cast<std::int64_t *>(values)[i] = fitted.numbers.at<std::int64_t>(p);
                    } else {
                        static_cast<double *>(values)[i] = fitted.real_at(p);
                    }
                }
            }
        });
    }
    if (fitted.kind == Kind::kObjects) {
        // The measured loop of the lookup: each slot takes a new reference.
        auto **slots = static_cast<PyObject **>(values);
        const py::object nan = ns("np").attr("nan");
        for (ssize_t i = 0; i < n; ++i) {
            PyObject *value = fitted.object_at(position[i], nan.ptr());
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
    if (!may_read_buffer(X)) {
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
        looked_up = look_up_rows(*found, *keys, fitted->values);
    } catch (const std::bad_alloc &) {
        raise_no_memory();
    }
    py::object pd = ns("pd");
    py::object texts =
        pd.attr("arrays").attr("ArrowStringArray")(looked_up->keys, py::arg("dtype") = reading->dtype);
    // The keys' column is labelled 0: it names the index, as reindex takes
    // the name of the Series it is given.
    py::object index = pd.attr("Index")(texts, py::arg("name") = py::int_(0), py::arg("copy") = false);
    // The values' own dtype, as reindex keeps it: pandas would read an object
    // array of texts as its "str" dtype.
    return pd.attr("Series")(looked_up->values, py::arg("index") = index, py::arg("name") = fitted->name,
                             py::arg("dtype") = looked_up->values.dtype(), py::arg("copy") = false);
}

}  // namespace kestro::tolvane
