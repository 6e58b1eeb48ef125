// The per-group statistics of a keyed reduction, each as pandas' groupby
// computes it: the compensated (Kahan) mean, the standard deviation by
// Welford's update with one delta degree of freedom, the median averaging
// the two middle values of an even count, the first smallest or largest value
// (an int64 column keeping its type), and the row count. Each reads the keyed
// rows (AllRows or PartRows of group_keys.hpp) in row order and skips rows
// without a key and missing values, so a group's statistic is the same
// whether its rows are all of the column or those dealt to one part.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "tolvane/group_keys.hpp"
#include "tolvane/group_reduce.hpp"

namespace kestro::tolvane {

// Cell `i` of an int64 or float64 column as a double.
inline double double_at(const NumericColumn &c, py::ssize_t i) {
    return c.kind == NumericKind::Int64 ? as_double(c.at<std::int64_t>(i)) : c.at<double>(i);
}

// Calls visit(group, value) for every row that has a key and a non-missing
// value, in row order.
template <typename Rows, typename Visit>
void for_each_keyed_value(const Rows &rows, const NumericColumn &values, Visit &&visit) {
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::int64_t g = rows.group_at(j);
        if (g < 0) {
            continue;
        }
        const double v = double_at(values, rows.row_at(j));
        if (!std::isnan(v)) {
            visit(static_cast<std::size_t>(g), v);
        }
    }
}

// pandas' compensated group mean. A group's running sum, compensation and
// count sit side by side, one cache line for the update of a row.
template <typename Rows>
std::vector<double> group_mean(const Rows &rows, const NumericColumn &values, std::size_t groups) {
    struct Running {
        double sum = 0.0;
        double compensation = 0.0;
        std::int64_t count = 0;
    };
    std::vector<Running> running(groups);
    const std::size_t n = rows.size();
    for (std::size_t j = 0; j < n; ++j) {
        if (j + kAhead < n && rows.group_at(j + kAhead) >= 0) {
            __builtin_prefetch(&running[static_cast<std::size_t>(rows.group_at(j + kAhead))]);
        }
        const std::int64_t g = rows.group_at(j);
        if (g < 0) {
            continue;
        }
        const double v = double_at(values, rows.row_at(j));
        if (std::isnan(v)) {
            continue;
        }
        Running &r = running[static_cast<std::size_t>(g)];
        ++r.count;
        const double y = v - r.compensation;
        const double t = r.sum + y;
        r.compensation = t - r.sum - y;
        if (std::isnan(r.compensation)) {
            r.compensation = 0;  // an infinite value: keep the infinite sum
        }
        r.sum = t;
    }
    std::vector<double> mean(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        mean[g] = running[g].count > 0 ? running[g].sum / static_cast<double>(running[g].count) : kNaN;
    }
    return mean;
}

// Welford's update, one delta degree of freedom, square root at the end.
template <typename Rows>
std::vector<double> group_std(const Rows &rows, const NumericColumn &values, std::size_t groups) {
    std::vector<double> mean(groups, 0.0), m2(groups, 0.0);
    std::vector<std::int64_t> count(groups, 0);
    for_each_keyed_value(rows, values, [&](std::size_t g, double v) {
        ++count[g];
        const double old_mean = mean[g];
        mean[g] += (v - old_mean) / static_cast<double>(count[g]);
        m2[g] += (v - mean[g]) * (v - old_mean);
    });
    for (std::size_t g = 0; g < groups; ++g) {
        m2[g] = count[g] > 1 ? std::sqrt(m2[g] / static_cast<double>(count[g] - 1)) : kNaN;
    }
    return m2;
}

template <typename Rows>
std::vector<double> group_median(const Rows &rows, const NumericColumn &values, std::size_t groups) {
    std::vector<double> v(rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
        v[j] = double_at(values, rows.row_at(j));
    }
    std::vector<std::size_t> start(groups + 1, 0);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        if (rows.group_at(j) >= 0 && !std::isnan(v[j])) {
            ++start[rows.group_at(j) + 1];
        }
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<double> sorted(start[groups]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        if (rows.group_at(j) >= 0 && !std::isnan(v[j])) {
            sorted[fill[rows.group_at(j)]++] = v[j];
        }
    }
    std::vector<double> median(groups, kNaN);
    for (std::size_t g = 0; g < groups; ++g) {
        const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(start[g]);
        const std::size_t n = start[g + 1] - start[g];
        if (n == 0) {
            continue;
        }
        std::nth_element(first, first + static_cast<std::ptrdiff_t>(n / 2), first + static_cast<std::ptrdiff_t>(n));
        const double upper = first[static_cast<std::ptrdiff_t>(n / 2)];
        if (n % 2) {
            median[g] = upper;
        } else {
            const double lower = *std::max_element(first, first + static_cast<std::ptrdiff_t>(n / 2));
            median[g] = (upper + lower) / 2;
        }
    }
    return median;
}

// Smallest (or largest) non-missing value per group; the first of equal
// values is kept, NaN where a group has none. T keeps an integer column's type.
template <typename T, typename Rows>
std::vector<T> group_extreme(const Rows &rows, const NumericColumn &values, std::size_t groups,
                             bool smallest, std::vector<bool> &seen) {
    std::vector<T> best(groups, T{});
    seen.assign(groups, false);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::int64_t g = rows.group_at(j);
        const T v = values.at<T>(rows.row_at(j));
        if (g < 0 || is_missing(v)) {
            continue;
        }
        if (!seen[g] || (smallest ? v < best[g] : v > best[g])) {
            best[g] = v;
            seen[g] = true;
        }
    }
    return best;
}

// Number of rows per group.
template <typename Rows>
std::vector<std::int64_t> group_count(const Rows &rows, std::size_t groups) {
    std::vector<std::int64_t> count(groups, 0);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::int64_t g = rows.group_at(j);
        if (g >= 0) {
            ++count[static_cast<std::size_t>(g)];
        }
    }
    return count;
}

// Whether the statistic `how` of `values` keeps the column's int64 type: the
// smallest and largest value of an int64 column.
inline bool keeps_integers(Reduction how, const NumericColumn &values) {
    return (how == Reduction::Min || how == Reduction::Max) && values.kind == NumericKind::Int64;
}

// The statistic of every group as a double (min and max NaN where a group
// has no value), or, for min and max of an int64 column, in `integers`.
template <typename Rows>
std::vector<double> group_statistic(const Rows &rows, const NumericColumn &values, std::size_t groups,
                                    Reduction how, std::vector<std::int64_t> &integers) {
    switch (how) {
        case Reduction::Mean: return group_mean(rows, values, groups);
        case Reduction::Std: return group_std(rows, values, groups);
        case Reduction::Median: return group_median(rows, values, groups);
        case Reduction::Min:
        case Reduction::Max: break;
    }
    const bool smallest = how == Reduction::Min;
    std::vector<bool> seen;
    if (keeps_integers(how, values)) {
        integers = group_extreme<std::int64_t>(rows, values, groups, smallest, seen);
        return {};
    }
    std::vector<double> stats = group_extreme<double>(rows, values, groups, smallest, seen);
    for (std::size_t g = 0; g < groups; ++g) {
        if (!seen[g]) {
            stats[g] = kNaN;
        }
    }
    return stats;
}

}  // namespace kestro::tolvane
