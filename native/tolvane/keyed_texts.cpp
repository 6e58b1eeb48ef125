// The count and the aggregation of keyed_texts.hpp: X's keys grouped
// (TextGroups, group_texts.hpp) after the last call that may run Python
// code, the distinct keys held with their UTF-8 bytes before the next one,
// sorted by those bytes (code-point order, in which pandas sorts the arrow
// strings of group keys), the count or the statistic per key
// (GroupedNumbers, group_object_stats.hpp), and the index written as arrow
// buffers.
#include "tolvane/keyed_texts.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "common/array/column_view.hpp"
#include "common/arrow_texts.hpp"
#include "common/number_cells.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/namespace.hpp"
#include "tolvane/group_keys.hpp"
#include "tolvane/group_object_stats.hpp"
#include "tolvane/group_texts.hpp"
#include "tolvane/keyed_text_cells.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;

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

// --- the keys -----------------------------------------------------------------

// The groups of a key column viewed now; nothing when a cell is neither a
// text nor missing, or when no cell is a text (pandas does not read the
// column as texts then).
std::optional<TextGroups> grouped_keys(const ObjectColumnView &cells, const KeyReading &reading,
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
    return new_object_array(static_cast<ssize_t>(groups),
                            [&](ssize_t g) { return checked(make(static_cast<std::size_t>(g))); });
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
        case Reduction::Median: return float_objects(numbers.medians());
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
    // pandas reads the groups' results as one array of inferred dtype before
    // they become objects again: ints beside the NaN of a group without
    // numbers are read as float64 (each int rounded to the nearest float),
    // bools beside it stay bools.
    const bool ints_as_floats =
        numbers.kind() == Kind::kInts && std::find(best.seen.begin(), best.seen.end(), 0) != best.seen.end();
    return objects_of(groups, [&](std::size_t g) {
        return !best.seen[g]                      ? PyFloat_FromDouble(kNaN)
               : numbers.kind() == Kind::kFloats ? PyFloat_FromDouble(best.real[g])
               : numbers.kind() == Kind::kBools  ? PyBool_FromLong(best.integer[g] != 0)
               : ints_as_floats                  ? PyFloat_FromDouble(static_cast<double>(best.integer[g]))
                                                 : PyLong_FromLongLong(best.integer[g]);
    });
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
    const auto groups = cells ? grouped_keys(*cells, *reading, false) : std::nullopt;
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
    if (general_paths_forced() || !may_read_buffer(X)) {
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
    const auto groups = grouped_keys(matrix->column(0), *reading, true);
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
    // The values' own dtype, which pandas would otherwise infer anew.
    return ns("pd").attr("Series")(*values, py::arg("index") = index, py::arg("name") = py::int_(1),
                                   py::arg("dtype") = values->dtype(), py::arg("copy") = false);
}

}  // namespace kestro::tolvane
