// reduce_by_key and count_by_key: the column is grouped on this thread
// (group_rows) or, for many rows of many keys, on several (reduce_in_threads),
// and each group's statistic comes from group_stats.hpp.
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

// Whether every row's group comes no earlier in key order than the previous
// row's, rows without a key (group -1) all coming first.
bool rows_in_key_order(const std::vector<std::int64_t> &group, const std::vector<std::size_t> &order) {
    std::vector<std::int64_t> rank(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        rank[order[k]] = static_cast<std::int64_t>(k);
    }
    std::int64_t previous = -1;
    for (const std::int64_t g : group) {
        const std::int64_t r = g < 0 ? -1 : rank[static_cast<std::size_t>(g)];
        if (r < previous) {
            return false;
        }
        previous = r;
    }
    return true;
}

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
// and every row without a key comes before the first keyed row: the rows
// come in key order as rows_in_key_order tells it from their groups.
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

template <typename K>
std::optional<KeyedValues> reduce_with_keys(const NumericColumn &keys, const NumericColumn &values,
                                            Reduction how) {
    const std::size_t parts = grouping_threads<K>(keys);
    if (parts > 1) {
        if (left_to_pandas_in_key_order(how)) {
            WithoutGilFrom released(keys.size);
            if (keys_in_order<K>(keys) && !has_missing_value(values)) {
                return std::nullopt;
            }
        }
        if (keeps_integers(how, values)) {
            return reduce_in_threads<K, std::int64_t>(
                keys, parts, [&](const PartRows &rows, std::size_t groups) {
                    std::vector<std::int64_t> integers;
                    group_statistic(rows, values, groups, how, integers);
                    return integers;
                });
        }
        return reduce_in_threads<K, double>(
            keys, parts, [&](const PartRows &rows, std::size_t groups) {
                std::vector<std::int64_t> unused;
                return group_statistic(rows, values, groups, how, unused);
            });
    }
    auto grouping = group_rows<K>(keys);
    if (!grouping) {
        return std::nullopt;
    }
    const std::vector<std::int64_t> &group = grouping->group;
    const std::vector<K> &distinct = grouping->distinct;
    const std::vector<std::size_t> &order = grouping->order;
    if (left_to_pandas_in_key_order(how)) {
        WithoutGilFrom released(keys.size);
        if (rows_in_key_order(group, order) && !has_missing_value(values)) {
            return std::nullopt;
        }
    }
    KeyedValues result;
    result.keys = ordered(distinct, order);
    std::vector<std::int64_t> integers;
    std::vector<double> stats;
    {
        WithoutGilFrom released(keys.size);
        stats = group_statistic(AllRows{group}, values, distinct.size(), how, integers);
    }
    if (keeps_integers(how, values)) {
        result.values = ordered(integers, order);
    } else {
        result.values = ordered(stats, order);
    }
    return result;
}

template <typename K>
std::optional<KeyedValues> count_with_keys(const NumericColumn &keys) {
    const std::size_t parts = grouping_threads<K>(keys);
    if (parts > 1) {
        return reduce_in_threads<K, std::int64_t>(
            keys, parts,
            [](const PartRows &rows, std::size_t groups) { return group_count(rows, groups); });
    }
    auto grouping = group_rows<K>(keys);
    if (!grouping) {
        return std::nullopt;
    }
    const std::vector<std::int64_t> count =
        group_count(AllRows{grouping->group}, grouping->distinct.size());
    return KeyedValues{ordered(grouping->distinct, grouping->order), ordered(count, grouping->order)};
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
        return count_with_keys<std::int64_t>(*key_column);
    }
    return count_with_keys<double>(*key_column);
}

}  // namespace kestro::tolvane
