// reduce_by_key and count_by_key: the column is grouped on this thread, in
// one scan that keeps each group's statistic as it goes, or, for many rows of
// many keys, on several (reduce_in_threads); the statistics come from
// group_stats.hpp.
#include "tolvane/group_reduce.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/array/arrays.hpp"
#include "tolvane/group_keys.hpp"
#include "tolvane/group_stats.hpp"
#include "tolvane/group_threads.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;

// Whether a float64 column holds a NaN.
bool has_missing_value(const NumericColumn &values) {
    if (values.kind == NumericKind::Int64) {
        return false;
    }
    for (ssize_t i = 0; i < values.size; ++i) {
        if (std::isnan(values.at<double>(i))) {
            return true;
        }
    }
    return false;
}

// The values by position, in the order `order` gives the positions.
template <typename T>
py::array_t<T> ordered(const std::vector<T> &by_position, const std::vector<std::size_t> &order) {
    py::array_t<T> out(static_cast<ssize_t>(order.size()));
    T *p = out.mutable_data();
    for (std::size_t k = 0; k < order.size(); ++k) {
        p[k] = by_position[order[k]];
    }
    return out;
}

// Whether every keyed row's key is no smaller than the previous keyed row's,
// and every row without a key comes before the first keyed row.
template <typename K>
bool keys_in_order(const NumericColumn &keys) {
    bool keyed = false;
    K previous{};
    for (ssize_t i = 0; i < keys.size; ++i) {
        const K key = keys.at<K>(i);
        if (is_missing(key)) {
            if (keyed) {
                return false;
            }
            continue;
        }
        if (keyed && key < previous) {
            return false;
        }
        previous = key;
        keyed = true;
    }
    return true;
}

// Whether pandas takes the statistic `how` with numpy's reduceat (pairwise
// summation for the mean) when the rows already come in key order and no
// value is missing: that case is left to it.
bool left_to_pandas_in_key_order(Reduction how) {
    return how == Reduction::Mean || how == Reduction::Min || how == Reduction::Max;
}

// The distinct non-missing keys of `keys`, ascending, each with the
// statistic make(rows) keeps (group_stats.hpp), on this thread or on several.
template <typename K, typename MakeStatistic>
std::optional<KeyedValues> reduce_keys(const NumericColumn &keys, MakeStatistic &&make) {
    const std::size_t parts = grouping_threads<K>(keys);
    if (parts > 1) {
        return reduce_in_threads<K>(keys, parts, make);
    }
    using Statistic = decltype(make(std::size_t{0}));
    std::vector<K> distinct;
    std::vector<typename Statistic::Value> stats;
    {
        WithoutGilFrom released(keys.size);
        KeyTable table(64);
        Statistic statistic = make(static_cast<std::size_t>(keys.size));
        const bool usable = scan_keyed_rows(
            keys, RowFilter::every_keyed_row(), table, distinct, [&] { statistic.add_group(); },
            [&](std::size_t g, py::ssize_t row) { statistic.add(g, row); });
        if (!usable) {
            return std::nullopt;
        }
        stats = statistic.finish();
    }
    const std::vector<std::size_t> order = ascending_order(distinct);
    return KeyedValues{ordered(distinct, order), ordered(stats, order)};
}

template <typename K>
std::optional<KeyedValues> reduce_with_keys(const NumericColumn &keys, const NumericColumn &values,
                                            Reduction how) {
    if (left_to_pandas_in_key_order(how)) {
        // Rows in random order show it within a few rows.
        WithoutGilFrom released(keys.size);
        if (keys_in_order<K>(keys) && !has_missing_value(values)) {
            return std::nullopt;
        }
    }
    return with_statistic(how, values, [&](auto make) { return reduce_keys<K>(keys, make); });
}

}  // namespace

std::optional<KeyedValues> reduce_by_key(const py::handle &keys, const py::handle &values,
                                         Reduction how) {
    auto key_column = numeric_column(keys);
    auto value_column = numeric_column(values);
    if (!key_column || !value_column || key_column->size != value_column->size) {
        return std::nullopt;
    }
    if (key_column->kind == NumericKind::Int64) {
        return reduce_with_keys<std::int64_t>(*key_column, *value_column, how);
    }
    return reduce_with_keys<double>(*key_column, *value_column, how);
}

std::optional<KeyedValues> count_by_key(const py::handle &keys) {
    auto key_column = numeric_column(keys);
    if (!key_column) {
        return std::nullopt;
    }
    if (key_column->kind == NumericKind::Int64) {
        return reduce_keys<std::int64_t>(*key_column, [](std::size_t) { return CountOf(); });
    }
    return reduce_keys<double>(*key_column, [](std::size_t) { return CountOf(); });
}

}  // namespace kestro::tolvane
