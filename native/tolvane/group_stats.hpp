// The per-group statistics of a keyed reduction, each as pandas' groupby
// computes it: the compensated (Kahan) mean, the standard deviation by
// Welford's update with one delta degree of freedom, the median averaging
// the two middle values of an even count (the zero a group of both zeros
// gives decided by pandas' own selection), the first smallest or largest
// value (an int64 column keeping its type), and the row count.
//
// Each is kept while a scan visits the keyed rows (scan_keyed_rows of
// group_keys.hpp): add_group() when a new key appears, add(g, row) for every
// row of group g in row order, finish() gives the statistic of every group in
// the order the groups appeared. Rows with a missing value are skipped, so a
// group's statistic is the same whether the scan visits every row of the
// column or those dealt to one part.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <vector>

#include "tolvane/group_keys.hpp"
#include "tolvane/group_types.hpp"
#include "tolvane/wirth_selection.hpp"

namespace kestro::tolvane {

// A statistic kept row by row in a running state per group (Running: add(v)
// for each non-missing value in row order, result() at the end), made when
// the group appears.
template <typename Running>
class RunningOf {
   public:
    using Value = double;
    explicit RunningOf(const NumericColumn &values) : values_(values) {}

    void add_group() { running_.push_back(Running{}); }
    void add(std::size_t g, py::ssize_t row) {
        const double v = double_at(values_, row);
        if (!std::isnan(v)) {
            running_[g].add(v);
        }
    }
    std::vector<double> finish() const {
        std::vector<double> out(running_.size());
        for (std::size_t g = 0; g < running_.size(); ++g) {
            out[g] = running_[g].result();
        }
        return out;
    }

   private:
    NumericColumn values_;
    std::vector<Running> running_;
};

// pandas' compensated group mean. A group's running sum, compensation and
// count sit side by side, one cache line for the update of a row.
struct RunningMean {
    double sum = 0.0;
    double compensation = 0.0;
    std::int64_t count = 0;

    void add(double v) {
        ++count;
        const double y = v - compensation;
        const double t = sum + y;
        compensation = t - sum - y;
        if (std::isnan(compensation)) {
            compensation = 0;  // an infinite value: keep the infinite sum
        }
        sum = t;
    }
    double result() const { return count > 0 ? sum / static_cast<double>(count) : kNaN; }
};
using MeanOf = RunningOf<RunningMean>;

// Welford's update, one delta degree of freedom, square root at the end.
struct RunningStd {
    double mean = 0.0;
    double m2 = 0.0;
    std::int64_t count = 0;

    void add(double v) {
        ++count;
        const double old_mean = mean;
        mean += (v - old_mean) / static_cast<double>(count);
        m2 += (v - mean) * (v - old_mean);
    }
    double result() const { return count > 1 ? std::sqrt(m2 / static_cast<double>(count - 1)) : kNaN; }
};
using StdOf = RunningOf<RunningStd>;

// Which zeros a run of values holds, told without a branch on the values
// (zeros may be any share of them).
class ZeroSigns {
   public:
    void add(double v) { bits_ |= static_cast<std::uint32_t>(v == 0.0) << std::signbit(v); }
    bool positive() const { return bits_ & 1; }
    bool negative() const { return bits_ & 2; }
    bool both() const { return bits_ == 3; }

   private:
    // 1: 0.0 seen, 2: -0.0 seen. Not a char type: a store to one may alias
    // any value, which would slow the loops that keep these.
    std::uint32_t bits_ = 0;
};

inline ZeroSigns zero_signs(const double *first, std::size_t n) {
    ZeroSigns signs;
    for (std::size_t i = 0; i < n; ++i) {
        signs.add(first[i]);
    }
    return signs;
}

// The median of each group: the non-missing values are kept with their
// group in row order, then each group's values are gathered, noting the
// zeros it holds, and its middle found. Room for `expected_rows` values is
// taken at once.
class MedianOf {
   public:
    using Value = double;
    MedianOf(const NumericColumn &values, std::size_t expected_rows) : values_(values) {
        group_.reserve(expected_rows);
        value_.reserve(expected_rows);
    }

    void add_group() { ++groups_; }
    void add(std::size_t g, py::ssize_t row) {
        const double v = double_at(values_, row);
        if (!std::isnan(v)) {
            group_.push_back(g);
            value_.push_back(v);
        }
    }
    std::vector<double> finish() const {
        std::vector<std::size_t> start(groups_ + 1, 0);
        for (const std::size_t g : group_) {
            ++start[g + 1];
        }
        std::partial_sum(start.begin(), start.end(), start.begin());
        // Each group's values in row order, and the zeros it holds.
        std::vector<double> sorted(value_.size());
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        std::vector<ZeroSigns> zeros(groups_);
        for (std::size_t j = 0; j < value_.size(); ++j) {
            const std::size_t g = group_[j];
            sorted[fill[g]++] = value_[j];
            zeros[g].add(value_[j]);
        }
        std::vector<double> median(groups_, kNaN);
        for (std::size_t g = 0; g < groups_; ++g) {
            median[g] = middle_of(sorted.data() + start[g], start[g + 1] - start[g], zeros[g].both());
        }
        return median;
    }

    // The median of the n values at `first` (none NaN, in row order), NaN
    // when n is 0, as pandas' group median gives it, bit for bit. Its value
    // is found in expected linear time whatever the order (selected_middle).
    // Which zero stands for a zero median depends on the selection only when
    // the values hold both 0.0 and -0.0 (`both_zeros`) and the middle values
    // are zeros (counted, in linear time): then pandas' own selection
    // (pandas_middle) gives the sign pandas gives. A nonzero median has one
    // value whatever the selection (a zero beside a nonzero middle value
    // adds nothing to it). The values are reordered.
    static double middle_of(double *first, std::size_t n, bool both_zeros) {
        if (n == 0) {
            return kNaN;
        }
        if (both_zeros && middles_are_zeros(first, n)) {
            return pandas_middle(first, n);
        }
        return selected_middle(first, n).value;
    }

    // Whether the middle values of the n > 0 values at `first` (the n/2-th
    // smallest from 0, and for an even count the one before it) are all
    // zeros, told from how many values lie below zero and at it.
    static bool middles_are_zeros(const double *first, std::size_t n) {
        std::size_t below = 0;
        std::size_t zeros = 0;
        for (std::size_t i = 0; i < n; ++i) {
            below += first[i] < 0.0;
            zeros += first[i] == 0.0;
        }
        const std::size_t upper = n / 2;
        const std::size_t lower = n % 2 ? upper : upper - 1;
        return below <= lower && upper < below + zeros;
    }

    // The median of n > 0 values, and whether every value it averages is a
    // zero (then its sign is that of the zeros the selection met: the
    // group's own sign unless it holds both zeros).
    struct Middle {
        double value;
        bool zeros;
    };

    // The middle value by nth_element, or for an even count the mean of it
    // and the largest of the lower part. The values are reordered.
    static Middle selected_middle(double *first, std::size_t n) {
        const auto half = static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(first, first + half, first + static_cast<std::ptrdiff_t>(n));
        const double upper = first[half];
        if (n % 2) {
            return {upper, upper == 0.0};
        }
        const double lower = *std::max_element(first, first + half);
        return {(upper + lower) / 2, upper == 0.0 && lower == 0.0};
    }

    // The median as pandas' selection takes it (wirth_selection.hpp): the
    // middle value, or for an even count the upper middle then the lower
    // middle found by the same selection on the values as the first search
    // left them, halved. Its zero is pandas' own. It can take more time than
    // selected_middle (O(n log n) on the orderings that make pandas' own
    // loop quadratic), so it runs only where the sign is open: a zero median
    // of a group of both zeros. The values are reordered.
    static double pandas_middle(double *first, std::size_t n) {
        WirthSelection selection(first, n);
        const auto half = static_cast<std::ptrdiff_t>(n / 2);
        const double upper = selection.kth_smallest(half);
        if (n % 2) {
            return upper;
        }
        const double lower = selection.kth_smallest(half - 1);
        return (upper + lower) / 2;
    }

   private:
    NumericColumn values_;
    std::size_t groups_ = 0;
    std::vector<std::size_t> group_;
    std::vector<double> value_;
};

// Smallest (or largest) non-missing value per group; the first of equal
// values is kept, NaN where a group has none. T keeps an integer column's
// type (whose cells are never missing).
template <typename T>
class ExtremeOf {
   public:
    using Value = T;
    ExtremeOf(const NumericColumn &values, bool smallest) : values_(values), smallest_(smallest) {}

    void add_group() {
        best_.push_back(T{});
        seen_.push_back(false);
    }
    void add(std::size_t g, py::ssize_t row) {
        const T v = values_.at<T>(row);
        if (is_missing(v)) {
            return;
        }
        if (!seen_[g] || (smallest_ ? v < best_[g] : v > best_[g])) {
            best_[g] = v;
            seen_[g] = true;
        }
    }
    std::vector<T> finish() const {
        std::vector<T> best = best_;
        if constexpr (std::is_same_v<T, double>) {
            for (std::size_t g = 0; g < best.size(); ++g) {
                if (!seen_[g]) {
                    best[g] = kNaN;
                }
            }
        }
        return best;
    }

   private:
    NumericColumn values_;
    bool smallest_;
    std::vector<T> best_;
    std::vector<bool> seen_;
};

// Number of rows per group.
class CountOf {
   public:
    using Value = std::int64_t;

    void add_group() { count_.push_back(0); }
    void add(std::size_t g, py::ssize_t /*row*/) { ++count_[g]; }
    std::vector<std::int64_t> finish() const { return count_; }

   private:
    std::vector<std::int64_t> count_;
};

// Whether the statistic `how` of `values` keeps the column's int64 type: the
// smallest and largest value of an int64 column.
inline bool keeps_integers(Reduction how, const NumericColumn &values) {
    return (how == Reduction::Min || how == Reduction::Max) && values.kind == NumericKind::Int64;
}

// f(make), make(rows) making the statistic `how` of `values` anew for a scan
// of about `rows` rows (one per part when the keys are split): MeanOf, StdOf,
// MedianOf, or ExtremeOf of the column's type for min and max.
template <typename F>
auto with_statistic(Reduction how, const NumericColumn &values, F &&f) {
    switch (how) {
        case Reduction::Mean: return f([&](std::size_t) { return MeanOf(values); });
        case Reduction::Std: return f([&](std::size_t) { return StdOf(values); });
        case Reduction::Median:
            return f([&](std::size_t expected_rows) { return MedianOf(values, expected_rows); });
        case Reduction::Min:
        case Reduction::Max: break;
    }
    const bool smallest = how == Reduction::Min;
    if (keeps_integers(how, values)) {
        return f([&](std::size_t) { return ExtremeOf<std::int64_t>(values, smallest); });
    }
    return f([&](std::size_t) { return ExtremeOf<double>(values, smallest); });
}

}  // namespace kestro::tolvane
