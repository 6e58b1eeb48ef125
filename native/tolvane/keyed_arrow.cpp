// The codes come from pyarrow.compute.dictionary_encode over the column's
// one run of buffers (several chunks are joined first); the loops over them
// are plain memory. The distinct texts stay in pyarrow: sorted by its own
// sort (byte order, which is code-point order, as pandas sorts group keys),
// found among the fitted texts by the fitted index's own get_indexer (the
// hash lookup reindex makes).
#include "tolvane/keyed_arrow.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/arrow_texts.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/namespace.hpp"
#include "tolvane/fitted_values.hpp"
#include "tolvane/group_keys.hpp"
#include "tolvane/group_reduce.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;

// Whether pyarrow holds the cells of a Series of `dtype`: StringDtype with
// pyarrow storage, or ArrowDtype (whose Arrow type arrow_text_run checks).
bool is_arrow_dtype(const py::object &dtype) {
    if (is_exact_pandas(dtype, "StringDtype")) {
        return py::str(dtype.attr("storage")).equal(py::str("pyarrow"));
    }
    return is_exact_pandas(dtype, "ArrowDtype");
}

// Whether `value` is an exact Series of a text dtype pyarrow holds: a fact
// the gates read before any probe of a frame or an index.
bool is_arrow_text_series(const py::object &value) {
    return is_exact_pandas(value, "Series") && is_arrow_dtype(value.attr("dtype"));
}

// The column at `position` of a frame, when is_arrow_text_series.
std::optional<py::object> arrow_text_column(const py::object &frame, ssize_t position) {
    py::object column = frame_column(frame, position);
    if (!is_arrow_text_series(column)) {
        return std::nullopt;
    }
    return column;
}

// A key Series numbered by pyarrow: the distinct texts (a pyarrow array, in
// the order of their first row) and every row's code, -1 where it is missing.
struct ArrowCodes {
    py::object dtype;
    py::object dictionary;
    py::object code_array;  // int32, kept alive for the view
    ColumnCells codes;
    std::size_t distinct = 0;
    std::size_t size() const { return distinct; }
    std::int32_t code(ssize_t i) const { return codes.at<std::int32_t>(i); }
};

// The codes of `series`, which the gate found is_arrow_text_series; nothing
// when it holds no text.
std::optional<ArrowCodes> arrow_codes(const py::object &series) {
    bool wide = false;
    const auto array = arrow_text_run(series.attr("array").attr("__arrow_array__")(), wide);
    if (!array) {
        return std::nullopt;
    }
    const py::object encoded = import_from("pyarrow.compute", "dictionary_encode")(*array);
    ArrowCodes keys;
    keys.dtype = series.attr("dtype");
    keys.dictionary = encoded.attr("dictionary");
    keys.distinct = static_cast<std::size_t>(py::len(keys.dictionary));
    keys.code_array = encoded.attr("indices").attr("fill_null")(-1).attr("to_numpy")();
    const auto view = typed_column(keys.code_array);
    if (keys.size() == 0 || !view || view->type.swapped || !view->type.is(CellFamily::Signed, 4)) {
        return std::nullopt;
    }
    keys.codes = *view;
    return keys;
}

// An extension array of `dtype` over the pyarrow array `texts`.
py::object text_array(const py::object &texts, const py::object &dtype) {
    py::object arrays = ns("pd").attr("arrays");
    if (is_exact_pandas(dtype, "StringDtype")) {
        return arrays.attr("ArrowStringArray")(texts, py::arg("dtype") = dtype);
    }
    return arrays.attr("ArrowExtensionArray")(texts);
}

// The distinct texts in sorted order: their index (in the keys' dtype,
// named `name`) and each one's rank, by code.
struct SortedKeys {
    py::object index;
    std::vector<std::int32_t> rank_of;
};

SortedKeys sorted_keys(const ArrowCodes &keys, const py::object &name) {
    const py::object order = import_from("pyarrow.compute", "array_sort_indices")(keys.dictionary);
    const py::array_t<std::int64_t> positions(order.attr("to_numpy")().attr("astype")("int64"));
    SortedKeys sorted;
    sorted.rank_of.resize(keys.size());
    const auto rank = positions.unchecked<1>();
    for (ssize_t r = 0; r < rank.shape(0); ++r) {
        sorted.rank_of[static_cast<std::size_t>(rank(r))] = static_cast<std::int32_t>(r);
    }
    const py::object texts = text_array(keys.dictionary.attr("take")(order), keys.dtype);
    sorted.index = ns("pd").attr("Index")(texts, py::arg("name") = name, py::arg("copy") = false);
    return sorted;
}

// int64 values as numpy holds them, or as int64[pyarrow] (`as_arrow`), null
// where `missing` (a bool array, or None) is set.
py::object int_values(const py::array_t<std::int64_t> &values, bool as_arrow,
                      const py::object &missing = py::none()) {
    if (!as_arrow) {
        return values;
    }
    const py::object array = import_from("pyarrow", "array")(values, py::arg("mask") = missing);
    return ns("pd").attr("arrays").attr("ArrowExtensionArray")(array);
}

// The fitted Series' values the lookup writes from, and whether they are
// int64[pyarrow] (`arrow_int64`: given back in that dtype).
std::optional<FittedValues> fitted_values(const py::object &fitted, bool &arrow_int64) {
    const py::object dtype = fitted.attr("dtype");
    arrow_int64 = false;
    py::object array;
    if (is_exact_pandas(dtype, "ArrowDtype")) {
        if (!py::str(dtype).equal(py::str("int64[pyarrow]")) || !probe_answers(fitted, "hasnans", false)) {
            return std::nullopt;
        }
        arrow_int64 = true;
        array = fitted.attr("to_numpy")(py::arg("dtype") = "int64");
    } else if (py::isinstance(dtype, ns("np").attr("dtype"))) {
        array = fitted.attr("to_numpy")();
    } else {
        return std::nullopt;
    }
    auto values = FittedValues::of(std::move(array));
    if (values && arrow_int64 && values->kind != FittedValues::Kind::kInt64) {
        return std::nullopt;
    }
    return values;
}

// Every row's fitted value, the fitted position of its key being
// position[code] (-1: absent or missing); int64[pyarrow] when `arrow_int64`.
py::object looked_up_values(const ArrowCodes &keys, const std::vector<std::int64_t> &position,
                            const FittedValues &fitted, bool arrow_int64) {
    const ssize_t n = keys.codes.size;
    auto at = [&](ssize_t i) -> ssize_t {
        const std::int32_t code = keys.code(i);
        return code < 0 ? -1 : static_cast<ssize_t>(position[static_cast<std::size_t>(code)]);
    };
    using Kind = FittedValues::Kind;
    if (fitted.kind == Kind::kObjects) {
        const py::object nan = ns("np").attr("nan");
        return new_object_array(n, [&](ssize_t i) {
            return py::reinterpret_borrow<py::object>(fitted.object_at(at(i), nan.ptr()));
        });
    }
    std::size_t absent = 0;
    for (ssize_t i = 0; i < n; ++i) {
        absent += at(i) < 0;
    }
    if (arrow_int64 || (fitted.kind == Kind::kInt64 && absent == 0)) {
        py::array_t<std::int64_t> out(n);
        py::array_t<bool> missing(n);
        std::int64_t *o = out.mutable_data();
        bool *m = missing.mutable_data();
        {
            WithoutGilFrom released(n);
            for (ssize_t i = 0; i < n; ++i) {
                const ssize_t p = at(i);
                o[i] = p < 0 ? 0 : fitted.numbers.at<std::int64_t>(p);
                m[i] = p < 0;
            }
        }
        return int_values(out, arrow_int64, absent ? py::object(missing) : py::none());
    }
    py::array_t<double> out(n);
    double *o = out.mutable_data();
    WithoutGilFrom released(n);
    for (ssize_t i = 0; i < n; ++i) {
        o[i] = fitted.real_at(at(i));
    }
    return std::move(out);
}

}  // namespace

std::optional<py::object> try_count_arrow_keys(const py::object &frame) {
    if (general_paths_forced() || !is_exact_pandas(frame, "DataFrame")) {
        return std::nullopt;
    }
    const py::object columns = frame.attr("columns");
    const auto column = py::len(columns) > 0 ? arrow_text_column(frame, 0) : std::nullopt;
    if (!column || !probe_answers(columns, "is_unique", true)) {
        return std::nullopt;
    }
    const py::object label = columns[py::int_(0)];
    const auto keys = arrow_codes(*column);
    if (!keys) {
        return std::nullopt;
    }
    std::vector<std::int64_t> counts(keys->size(), 0);
    {
        WithoutGilFrom released(keys->codes.size);
        for (ssize_t i = 0; i < keys->codes.size; ++i) {
            const std::int32_t code = keys->code(i);
            if (code >= 0) {
                ++counts[static_cast<std::size_t>(code)];
            }
        }
    }
    const SortedKeys sorted = sorted_keys(*keys, label);
    py::array_t<std::int64_t> ordered(static_cast<ssize_t>(counts.size()));
    for (std::size_t k = 0; k < counts.size(); ++k) {
        ordered.mutable_data()[sorted.rank_of[k]] = counts[k];
    }
    const bool as_arrow = is_exact_pandas(keys->dtype, "ArrowDtype");  // pandas counts those keys in int64[pyarrow]
    return ns("pd").attr("Series")(int_values(ordered, as_arrow), py::arg("index") = sorted.index,
                                   py::arg("name") = label, py::arg("copy") = false);
}

std::optional<py::object> try_reduce_arrow_keys(const py::object &frame, Reduction how) {
    if (general_paths_forced() || !is_exact_pandas(frame, "DataFrame")) {
        return std::nullopt;
    }
    const py::object columns = frame.attr("columns");
    const auto column = py::len(columns) == 2 ? arrow_text_column(frame, 0) : std::nullopt;
    if (!column) {
        return std::nullopt;
    }
    const py::object values = frame_column(frame, 1);
    if (!is_exact_pandas(values, "Series") || !py::isinstance(values.attr("dtype"), ns("np").attr("dtype")) ||
        !probe_answers(columns, "is_unique", true)) {
        return std::nullopt;
    }
    const auto keys = arrow_codes(*column);
    if (!keys) {
        return std::nullopt;
    }
    const SortedKeys sorted = sorted_keys(*keys, columns[py::int_(0)]);
    // The rows keyed by their key's rank, missing ones NaN, for the numeric kernel.
    py::array_t<double> ranks(keys->codes.size);
    double *rank = ranks.mutable_data();
    for (ssize_t i = 0; i < keys->codes.size; ++i) {
        const std::int32_t code = keys->code(i);
        rank[i] = code < 0 ? kNaN : static_cast<double>(sorted.rank_of[static_cast<std::size_t>(code)]);
    }
    const auto reduced = reduce_by_key(ranks, values.attr("to_numpy")(), how);
    if (!reduced || reduced->values.size() != static_cast<ssize_t>(keys->size())) {
        return std::nullopt;
    }
    return ns("pd").attr("Series")(reduced->values, py::arg("index") = sorted.index,
                                   py::arg("name") = columns[py::int_(1)], py::arg("copy") = false);
}

std::optional<py::object> try_lookup_arrow_keys(const py::object &fitted, const py::object &keys) {
    if (general_paths_forced() || !is_exact_pandas(fitted, "Series") || !is_arrow_text_series(keys)) {
        return std::nullopt;
    }
    const py::object index = fitted.attr("index");
    if (!is_exact_pandas(index, "Index") || !is_arrow_dtype(index.attr("dtype")) ||
        !compares(index.attr("dtype"), keys.attr("dtype"), Py_EQ)) {
        return std::nullopt;
    }
    // reindex has its own rules for repeated or missing fitted keys.
    if (!probe_answers(index, "is_unique", true) || !probe_answers(index, "hasnans", false)) {
        return std::nullopt;
    }
    bool arrow_int64 = false;
    const auto values = fitted_values(fitted, arrow_int64);
    const auto codes = values ? arrow_codes(keys) : std::nullopt;
    if (!codes) {
        return std::nullopt;
    }
    const py::object distinct = ns("pd").attr("Index")(text_array(codes->dictionary, codes->dtype));
    const py::array_t<std::int64_t> found(index.attr("get_indexer")(distinct));
    std::vector<std::int64_t> position(found.data(), found.data() + found.size());
    py::object out = looked_up_values(*codes, position, *values, arrow_int64);
    // The index is the keys themselves, as reindex makes it.
    py::object pd = ns("pd");
    // The values' own dtype, as reindex keeps it: pandas would read an object
    // array of texts as its "str" dtype.
    return pd.attr("Series")(out, py::arg("index") = pd.attr("Index")(keys, py::arg("copy") = false),
                             py::arg("name") = fitted.attr("name"), py::arg("dtype") = out.attr("dtype"),
                             py::arg("copy") = false);
}

}  // namespace kestro::tolvane
