#include "tolvane/group_reduce.hpp"

#include "common/array/column_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace kestro {
namespace {

using py::ssize_t;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- reading the columns -------------------------------------------------------

enum class Kind { Int64, Float64 };

// A one-dimensional int64 or float64 array read in place.
struct Column : ColumnCells {
    Kind kind = Kind::Float64;
};

std::optional<Column> numeric_column(const py::handle &handle) {
    const auto view = typed_column(handle);
    if (!view || view->type.swapped ||
        !(view->type.is(CellFamily::Signed, 8) || view->type.is(CellFamily::Float, 8))) {
        return std::nullopt;
    }
    Column column;
    static_cast<ColumnCells &>(column) = *view;
    column.kind = view->type.family == CellFamily::Signed ? Kind::Int64 : Kind::Float64;
    return column;
}

// Releases the GIL for loops long enough to gain from it.
class MaybeWithoutGil {
   public:
    explicit MaybeWithoutGil(ssize_t cells) {
        if (cells >= kReleaseGilFrom) {
            state_ = PyEval_SaveThread();
        }
    }
    ~MaybeWithoutGil() {
        if (state_) {
            PyEval_RestoreThread(state_);
        }
    }

   private:
    PyThreadState *state_ = nullptr;
};

// --- keys ------------------------------------------------------------------------

// The bits that identify a key: equal keys give equal bits. Zero of either
// sign reads as +0.0, as pandas' tables match them.
std::uint64_t key_bits(double key) {
    if (key == 0.0) {
        key = 0.0;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    return bits;
}
std::uint64_t key_bits(std::int64_t key) { return static_cast<std::uint64_t>(key); }

bool is_missing(double key) { return std::isnan(key); }
bool is_missing(std::int64_t) { return false; }
bool is_negative_zero(double key) { return key == 0.0 && std::signbit(key); }
bool is_negative_zero(std::int64_t) { return false; }

// Open-addressing table from key bits to a dense position (0, 1, ... in the
// order keys are added).
class KeyTable {
   public:
    explicit KeyTable(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 4) {
            capacity *= 2;
        }
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
    }

    // Position of `bits`, added with the next position if new.
    std::int64_t find_or_add(std::uint64_t bits) {
        std::size_t i = mix(bits) & mask_;
        while (slots_[i].position >= 0) {
            if (slots_[i].bits == bits) {
                return slots_[i].position;
            }
            i = (i + 1) & mask_;
        }
        slots_[i] = Slot{bits, size_};
        // At most a quarter full: short, predictable probe runs.
        if (static_cast<std::size_t>(++size_) * 4 > slots_.size()) {
            grow();
        }
        return size_ - 1;
    }

    // Position of `bits`, or -1.
    std::int64_t find(std::uint64_t bits) const {
        std::size_t i = mix(bits) & mask_;
        while (slots_[i].position >= 0) {
            if (slots_[i].bits == bits) {
                return slots_[i].position;
            }
            i = (i + 1) & mask_;
        }
        return -1;
    }

   private:
    struct Slot {
        std::uint64_t bits = 0;
        std::int64_t position = -1;
    };
    static std::size_t mix(std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        x ^= x >> 31;
        return static_cast<std::size_t>(x);
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot &slot : old) {
            if (slot.position >= 0) {
                std::size_t i = mix(slot.bits) & mask_;
                while (slots_[i].position >= 0) {
                    i = (i + 1) & mask_;
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::int64_t size_ = 0;
};

// --- reductions ---------------------------------------------------------------------

double as_double(std::int64_t v) { return static_cast<double>(v); }

// Cell `i` of an int64 or float64 column as a double.
double double_at(const Column &c, std::size_t i) {
    const ssize_t k = static_cast<ssize_t>(i);
    return c.kind == Kind::Int64 ? as_double(c.at<std::int64_t>(k)) : c.at<double>(k);
}

// Calls visit(group, value) for every row that has a key and a non-missing
// value, in row order.
template <typename Visit>
void for_each_keyed_value(const std::vector<std::int64_t> &group, const Column &values,
                          Visit &&visit) {
    for (std::size_t i = 0; i < group.size(); ++i) {
        const std::int64_t g = group[i];
        if (g < 0) {
            continue;
        }
        const double v = double_at(values, i);
        if (!std::isnan(v)) {
            visit(static_cast<std::size_t>(g), v);
        }
    }
}

// pandas' compensated group mean.
std::vector<double> group_mean(const std::vector<std::int64_t> &group, const Column &values,
                               std::size_t groups) {
    std::vector<double> sum(groups, 0.0), compensation(groups, 0.0);
    std::vector<std::int64_t> count(groups, 0);
    for_each_keyed_value(group, values, [&](std::size_t g, double v) {
        ++count[g];
        const double y = v - compensation[g];
        const double t = sum[g] + y;
        compensation[g] = t - sum[g] - y;
        if (std::isnan(compensation[g])) {
            compensation[g] = 0;  // an infinite value: keep the infinite sum
        }
        sum[g] = t;
    });
    for (std::size_t g = 0; g < groups; ++g) {
        sum[g] = count[g] > 0 ? sum[g] / static_cast<double>(count[g]) : kNaN;
    }
    return sum;
}

// Welford's update, one delta degree of freedom, square root at the end.
std::vector<double> group_std(const std::vector<std::int64_t> &group, const Column &values,
                              std::size_t groups) {
    std::vector<double> mean(groups, 0.0), m2(groups, 0.0);
    std::vector<std::int64_t> count(groups, 0);
    for_each_keyed_value(group, values, [&](std::size_t g, double v) {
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

std::vector<double> group_median(const std::vector<std::int64_t> &group,
                                 const Column &values, std::size_t groups) {
    std::vector<double> v(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        v[i] = double_at(values, i);
    }
    std::vector<std::size_t> start(groups + 1, 0);
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (group[i] >= 0 && !std::isnan(v[i])) {
            ++start[group[i] + 1];
        }
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<double> sorted(start[groups]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (group[i] >= 0 && !std::isnan(v[i])) {
            sorted[fill[group[i]]++] = v[i];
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
template <typename T>
std::vector<T> group_extreme(const std::vector<std::int64_t> &group, const Column &values,
                             std::size_t groups, bool smallest, std::vector<bool> &seen) {
    std::vector<T> best(groups, T{});
    seen.assign(groups, false);
    for (std::size_t i = 0; i < group.size(); ++i) {
        const std::int64_t g = group[i];
        const T v = values.at<T>(static_cast<ssize_t>(i));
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

// --- the whole reduction --------------------------------------------------------------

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

bool has_missing_value(const Column &values) {
    if (values.kind == Kind::Int64) {
        return false;
    }
    for (ssize_t i = 0; i < values.size; ++i) {
        if (std::isnan(values.at<double>(i))) {
            return true;
        }
    }
    return false;
}

template <typename T>
py::array_t<T> ordered(const std::vector<T> &by_position, const std::vector<std::size_t> &order) {
    py::array_t<T> out(static_cast<ssize_t>(order.size()));
    T *p = out.mutable_data();
    for (std::size_t k = 0; k < order.size(); ++k) {
        p[k] = by_position[order[k]];
    }
    return out;
}

// The rows of `keys` grouped: per row the position of its key among the
// distinct keys in order of appearance (-1 for a missing key), the distinct
// keys, and their ascending order.
template <typename K>
struct Grouping {
    std::vector<std::int64_t> group;
    std::vector<K> distinct;
    std::vector<std::size_t> order;
};

// Nothing when a key is -0.0: pandas keeps one of the two zeros as the key,
// which is left to it.
template <typename K>
std::optional<Grouping<K>> group_rows(const Column &keys) {
    MaybeWithoutGil released(keys.size);
    Grouping<K> grouping;
    const std::size_t rows = static_cast<std::size_t>(keys.size);
    grouping.group.resize(rows);
    KeyTable table(64);
    for (std::size_t i = 0; i < rows; ++i) {
        const K key = keys.at<K>(static_cast<ssize_t>(i));
        if (is_missing(key)) {
            grouping.group[i] = -1;
            continue;
        }
        if (is_negative_zero(key)) {
            return std::nullopt;
        }
        grouping.group[i] = table.find_or_add(key_bits(key));
        if (static_cast<std::size_t>(grouping.group[i]) == grouping.distinct.size()) {
            grouping.distinct.push_back(key);
        }
    }
    const auto &distinct = grouping.distinct;
    grouping.order.resize(distinct.size());
    std::iota(grouping.order.begin(), grouping.order.end(), std::size_t{0});
    std::sort(grouping.order.begin(), grouping.order.end(),
              [&](std::size_t a, std::size_t b) { return distinct[a] < distinct[b]; });
    return grouping;
}

template <typename K>
std::optional<KeyedValues> reduce_with_keys(const Column &keys, const Column &values, Reduction how) {
    auto grouping = group_rows<K>(keys);
    if (!grouping) {
        return std::nullopt;
    }
    const std::vector<std::int64_t> &group = grouping->group;
    const std::vector<K> &distinct = grouping->distinct;
    const std::vector<std::size_t> &order = grouping->order;
    KeyedValues result;
    const std::size_t groups = distinct.size();
    if (how == Reduction::Mean || how == Reduction::Min || how == Reduction::Max) {
        // pandas sums, and takes extremes, of groups whose rows already come
        // in key order with numpy's reduceat (pairwise summation) as long as
        // no value is missing; leave that case to it.
        MaybeWithoutGil released(keys.size);
        if (rows_in_key_order(group, order) && !has_missing_value(values)) {
            return std::nullopt;
        }
    }
    result.keys = ordered(distinct, order);
    std::vector<double> stats;
    switch (how) {
        case Reduction::Mean: {
            MaybeWithoutGil released(keys.size);
            stats = group_mean(group, values, groups);
            break;
        }
        case Reduction::Std: {
            MaybeWithoutGil released(keys.size);
            stats = group_std(group, values, groups);
            break;
        }
        case Reduction::Median: {
            MaybeWithoutGil released(keys.size);
            stats = group_median(group, values, groups);
            break;
        }
        case Reduction::Min:
        case Reduction::Max: {
            const bool smallest = how == Reduction::Min;
            std::vector<bool> seen;
            if (values.kind == Kind::Int64) {
                std::vector<std::int64_t> best;
                {
                    MaybeWithoutGil released(keys.size);
                    best = group_extreme<std::int64_t>(group, values, groups, smallest, seen);
                }
                result.values = ordered(best, order);
                return result;
            }
            {
                MaybeWithoutGil released(keys.size);
                stats = group_extreme<double>(group, values, groups, smallest, seen);
                for (std::size_t g = 0; g < groups; ++g) {
                    if (!seen[g]) {
                        stats[g] = kNaN;
                    }
                }
            }
            break;
        }
    }
    result.values = ordered(stats, order);
    return result;
}

template <typename K>
std::optional<KeyedValues> count_with_keys(const Column &keys) {
    auto grouping = group_rows<K>(keys);
    if (!grouping) {
        return std::nullopt;
    }
    std::vector<std::int64_t> count(grouping->distinct.size(), 0);
    for (const std::int64_t g : grouping->group) {
        if (g >= 0) {
            ++count[static_cast<std::size_t>(g)];
        }
    }
    return KeyedValues{ordered(grouping->distinct, grouping->order), ordered(count, grouping->order)};
}

template <typename K>
std::optional<py::array> lookup_with_keys(const Column &table_keys, const Column &table_values,
                                          const Column &keys) {
    std::vector<std::int64_t> position(static_cast<std::size_t>(keys.size));
    std::size_t missing = 0;
    {
        MaybeWithoutGil released(keys.size);
        KeyTable table(static_cast<std::size_t>(table_keys.size));
        for (ssize_t i = 0; i < table_keys.size; ++i) {
            const K key = table_keys.at<K>(i);
            if (is_missing(key) || table.find_or_add(key_bits(key)) != i) {
                // A missing or repeated fitted key: reindex has its own rules.
                return std::nullopt;
            }
        }
        for (ssize_t i = 0; i < keys.size; ++i) {
            const K key = keys.at<K>(i);
            const std::int64_t p = is_missing(key) ? -1 : table.find(key_bits(key));
            position[static_cast<std::size_t>(i)] = p;
            missing += p < 0;
        }
    }
    auto gather = [&](auto *out, auto read, auto absent) {
        MaybeWithoutGil released(keys.size);
        for (std::size_t i = 0; i < position.size(); ++i) {
            out[i] = position[i] < 0 ? absent : read(static_cast<ssize_t>(position[i]));
        }
    };
    if (table_values.kind == Kind::Int64 && missing == 0) {
        py::array_t<std::int64_t> out(keys.size);
        gather(out.mutable_data(), [&](ssize_t p) { return table_values.at<std::int64_t>(p); },
               std::int64_t{0});
        return out;
    }
    py::array_t<double> out(keys.size);
    if (table_values.kind == Kind::Int64) {
        gather(out.mutable_data(),
               [&](ssize_t p) { return as_double(table_values.at<std::int64_t>(p)); }, kNaN);
    } else {
        gather(out.mutable_data(), [&](ssize_t p) { return table_values.at<double>(p); }, kNaN);
    }
    return out;
}

}  // namespace

std::optional<KeyedValues> reduce_by_key(const py::handle &keys, const py::handle &values,
                                         Reduction how) {
    auto key_column = numeric_column(keys);
    auto value_column = numeric_column(values);
    if (!key_column || !value_column || key_column->size != value_column->size) {
        return std::nullopt;
    }
    if (key_column->kind == Kind::Int64) {
        return reduce_with_keys<std::int64_t>(*key_column, *value_column, how);
    }
    return reduce_with_keys<double>(*key_column, *value_column, how);
}

std::optional<KeyedValues> count_by_key(const py::handle &keys) {
    auto key_column = numeric_column(keys);
    if (!key_column) {
        return std::nullopt;
    }
    if (key_column->kind == Kind::Int64) {
        return count_with_keys<std::int64_t>(*key_column);
    }
    return count_with_keys<double>(*key_column);
}

std::optional<py::array> lookup_by_key(const py::handle &table_keys,
                                       const py::handle &table_values, const py::handle &keys) {
    auto fitted_keys = numeric_column(table_keys);
    auto fitted_values = numeric_column(table_values);
    auto key_column = numeric_column(keys);
    if (!fitted_keys || !fitted_values || !key_column || fitted_keys->size != fitted_values->size ||
        fitted_keys->kind != key_column->kind) {
        return std::nullopt;
    }
    if (key_column->kind == Kind::Int64) {
        return lookup_with_keys<std::int64_t>(*fitted_keys, *fitted_values, *key_column);
    }
    return lookup_with_keys<double>(*fitted_keys, *fitted_values, *key_column);
}

}  // namespace kestro
