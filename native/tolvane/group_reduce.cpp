#include "tolvane/group_reduce.hpp"

#include "common/array/column_view.hpp"
#include "common/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace kestro {
namespace {

using py::ssize_t;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- reading the columns -------------------------------------------------------

enum class Kind { Int64, Float64 };

// How many rows ahead loops over rows prefetch their hash slot or group.
constexpr std::size_t kAhead = 16;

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
    ~MaybeWithoutGil() { restore(); }
    // Takes the GIL back before the end of the scope.
    void restore() {
        if (state_) {
            PyEval_RestoreThread(std::exchange(state_, nullptr));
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

    // Which of `parts` parts `bits` falls in: the high half of its mixed
    // bits, independent of the low bits that place it in a table.
    static std::size_t part_of(std::uint64_t bits, std::size_t parts) {
        return static_cast<std::size_t>(((mix(bits) >> 32) * parts) >> 32);
    }

    // Asks the processor to bring the slot where a search for `bits` starts
    // into the cache: loops over rows call it a few rows ahead, so that
    // large tables are not read one cache miss at a time.
    void prefetch(std::uint64_t bits) const { __builtin_prefetch(&slots_[mix(bits) & mask_]); }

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

// The keyed rows a reduction reads: every row of the column, each with its
// group (-1: no key), or the rows of one part of the keys, each with the
// position of its key within the part, in row order.
struct AllRows {
    const std::vector<std::int64_t> &group;
    std::size_t size() const { return group.size(); }
    std::int64_t group_at(std::size_t j) const { return group[j]; }
    ssize_t row_at(std::size_t j) const { return static_cast<ssize_t>(j); }
};

struct PartRows {
    std::vector<std::int64_t> group;
    std::vector<ssize_t> row;
    std::size_t size() const { return group.size(); }
    std::int64_t group_at(std::size_t j) const { return group[j]; }
    ssize_t row_at(std::size_t j) const { return row[j]; }
};

// Cell `i` of an int64 or float64 column as a double.
double double_at(const Column &c, ssize_t i) {
    return c.kind == Kind::Int64 ? as_double(c.at<std::int64_t>(i)) : c.at<double>(i);
}

// Calls visit(group, value) for every row that has a key and a non-missing
// value, in row order.
template <typename Rows, typename Visit>
void for_each_keyed_value(const Rows &rows, const Column &values, Visit &&visit) {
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
std::vector<double> group_mean(const Rows &rows, const Column &values, std::size_t groups) {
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
std::vector<double> group_std(const Rows &rows, const Column &values, std::size_t groups) {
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
std::vector<double> group_median(const Rows &rows, const Column &values, std::size_t groups) {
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
std::vector<T> group_extreme(const Rows &rows, const Column &values, std::size_t groups,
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

// The statistic of every group as a double (min and max NaN where a group
// has no value), or, for min and max of an int64 column, in `integers`.
template <typename Rows>
std::vector<double> group_statistic(const Rows &rows, const Column &values, std::size_t groups,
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
    if (values.kind == Kind::Int64) {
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
        if (i + kAhead < rows) {
            table.prefetch(key_bits(keys.at<K>(static_cast<ssize_t>(i + kAhead))));
        }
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

// --- grouping on several threads -----------------------------------------------

// From this many rows on, grouping and reducing run on several threads.
constexpr ssize_t kThreadFrom = 100000;
// Rows per thread at least.
constexpr std::size_t kRowsPerThread = 1 << 15;

// Distinct keys from which a hash table of them outgrows the fast caches:
// one thread then waits on memory for most rows, and splitting the keys over
// threads pays for the extra passes that takes.
constexpr std::size_t kManyKeys = 4096;

// The threads a lookup of `rows` rows in a table of `keys` keys uses; 1 runs
// it on this thread.
std::size_t lookup_threads(ssize_t rows, std::size_t keys) {
    if (rows < kThreadFrom || keys < kManyKeys) {
        return 1;
    }
    return worker_count(static_cast<std::size_t>(rows), kRowsPerThread);
}

// Whether `keys` likely holds many distinct keys, by the distinct keys
// among a few thousand rows spread over the column. Only the speed depends
// on the answer: both ways of grouping give the same result.
template <typename K>
bool likely_many_keys(const Column &keys) {
    constexpr ssize_t kSample = 16384;
    const ssize_t step = std::max<ssize_t>(1, keys.size / kSample);
    KeyTable seen(kSample);
    std::size_t distinct = 0;
    for (ssize_t i = 0; i < keys.size; i += step) {
        const K key = keys.at<K>(i);
        if (!is_missing(key) && static_cast<std::size_t>(seen.find_or_add(key_bits(key))) == distinct) {
            if (++distinct >= kManyKeys) {
                return true;
            }
        }
    }
    return false;
}

// The threads a grouping of `keys` uses; 1 runs it on this thread.
template <typename K>
std::size_t grouping_threads(const Column &keys) {
    if (keys.size < kThreadFrom || !likely_many_keys<K>(keys)) {
        return 1;
    }
    // Parts are numbered in a byte.
    return std::min<std::size_t>(64, worker_count(static_cast<std::size_t>(keys.size), kRowsPerThread));
}

// The keyed rows of one part of the keys: every distinct key falls in exactly
// one of `parts` parts by its hash, so the rows of a key are all in one part,
// in row order. A group's values are then reduced in the same order as on
// one thread, and every statistic comes out bit for bit the same.
template <typename K>
struct KeyPart {
    PartRows rows;
    std::vector<K> distinct;  // in order of appearance within the part
};

constexpr std::uint8_t kNoPart = 0xff;

// The row ranges of `blocks` blocks covering [0, rows).
std::pair<std::size_t, std::size_t> block_range(std::size_t block, std::size_t blocks, std::size_t rows) {
    const std::size_t per = (rows + blocks - 1) / blocks;
    const std::size_t begin = std::min(rows, block * per);
    return {begin, std::min(rows, begin + per)};
}

// Deals the keyed rows out to their parts, each part's rows in row order, on
// `parts` threads. False when a key is -0.0 (see group_rows).
template <typename K>
bool deal_rows(const Column &keys, std::size_t parts, std::vector<KeyPart<K>> &part) {
    const std::size_t rows = static_cast<std::size_t>(keys.size);
    std::vector<std::uint8_t> part_of_row(rows);
    // counts[b * parts + p]: rows of block b in part p, then where block b
    // writes its first row of part p.
    std::vector<std::size_t> counts(parts * parts, 0);
    std::vector<char> usable(parts, 1);
    run_in_blocks(parts, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const auto range = block_range(b, parts, rows);
            std::size_t *count = &counts[b * parts];
            for (std::size_t i = range.first; i < range.second; ++i) {
                const K key = keys.at<K>(static_cast<ssize_t>(i));
                if (is_missing(key)) {
                    part_of_row[i] = kNoPart;
                    continue;
                }
                if (is_negative_zero(key)) {
                    usable[b] = 0;
                    break;
                }
                const std::size_t p = KeyTable::part_of(key_bits(key), parts);
                part_of_row[i] = static_cast<std::uint8_t>(p);
                ++count[p];
            }
        }
    });
    if (std::find(usable.begin(), usable.end(), 0) != usable.end()) {
        return false;
    }
    for (std::size_t p = 0; p < parts; ++p) {
        std::size_t offset = 0;
        for (std::size_t b = 0; b < parts; ++b) {
            const std::size_t n = counts[b * parts + p];
            counts[b * parts + p] = offset;
            offset += n;
        }
        part[p].rows.row.resize(offset);
    }
    run_in_blocks(parts, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const auto range = block_range(b, parts, rows);
            std::size_t *offset = &counts[b * parts];
            for (std::size_t i = range.first; i < range.second; ++i) {
                const std::uint8_t p = part_of_row[i];
                if (p != kNoPart) {
                    part[p].rows.row[offset[p]++] = static_cast<ssize_t>(i);
                }
            }
        }
    });
    return true;
}

// Groups the rows dealt to one part: the position of each row's key among
// the part's distinct keys.
template <typename K>
void group_part(const Column &keys, KeyPart<K> &part) {
    KeyTable table(64);
    const std::size_t rows = part.rows.row.size();
    part.rows.group.resize(rows);
    for (std::size_t j = 0; j < rows; ++j) {
        if (j + kAhead < rows) {
            table.prefetch(key_bits(keys.at<K>(part.rows.row[j + kAhead])));
        }
        const K key = keys.at<K>(part.rows.row[j]);
        const std::int64_t g = table.find_or_add(key_bits(key));
        if (static_cast<std::size_t>(g) == part.distinct.size()) {
            part.distinct.push_back(key);
        }
        part.rows.group[j] = g;
    }
}

// The distinct keys of all parts, ascending, each with the statistics
// `reduce` computed for it within its part. `reduce(part_rows, groups, p)`
// runs on the part's thread and stores its result for part p; `gather(p, g)`
// is then called for group g of part p, in ascending key order.
template <typename K, typename Reduce, typename Gather>
bool reduce_in_parts(const Column &keys, std::size_t parts, Reduce &&reduce,
                     std::vector<K> &sorted_keys, Gather &&gather) {
    std::vector<KeyPart<K>> part(parts);
    std::vector<std::vector<std::size_t>> order(parts);
    if (!deal_rows(keys, parts, part)) {
        return false;
    }
    run_in_blocks(parts, parts, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            group_part(keys, part[p]);
            const std::vector<K> &distinct = part[p].distinct;
            reduce(part[p].rows, distinct.size(), p);
            // Distinct keys have distinct values: the ascending order is
            // unique.
            order[p].resize(distinct.size());
            std::iota(order[p].begin(), order[p].end(), std::size_t{0});
            std::sort(order[p].begin(), order[p].end(),
                      [&](std::size_t a, std::size_t b) { return distinct[a] < distinct[b]; });
            part[p].rows = PartRows{};
        }
    });
    // Merge the parts' ascending runs.
    std::size_t total = 0;
    for (const auto &o : order) {
        total += o.size();
    }
    sorted_keys.resize(total);
    std::vector<std::size_t> next(parts, 0);
    for (std::size_t k = 0; k < total; ++k) {
        std::size_t best = parts;
        for (std::size_t p = 0; p < parts; ++p) {
            if (next[p] < order[p].size() &&
                (best == parts ||
                 part[p].distinct[order[p][next[p]]] < part[best].distinct[order[best][next[best]]])) {
                best = p;
            }
        }
        const std::size_t g = order[best][next[best]++];
        sorted_keys[k] = part[best].distinct[g];
        gather(best, g);
    }
    return true;
}

template <typename T>
py::array_t<T> as_array(const std::vector<T> &values) {
    py::array_t<T> out(static_cast<ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// Whether every keyed row's key is no smaller than the previous keyed row's,
// and every row without a key comes before the first keyed row: the rows
// come in key order as rows_in_key_order tells it from their groups.
template <typename K>
bool keys_in_order(const Column &keys) {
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

template <typename K>
std::optional<KeyedValues> reduce_in_threads(const Column &keys, const Column &values,
                                             Reduction how, std::size_t parts) {
    MaybeWithoutGil released(keys.size);
    if (how == Reduction::Mean || how == Reduction::Min || how == Reduction::Max) {
        // As on one thread: left to pandas when the rows come in key order
        // and no value is missing.
        if (keys_in_order<K>(keys) && !has_missing_value(values)) {
            return std::nullopt;
        }
    }
    std::vector<std::vector<double>> stats(parts);
    std::vector<std::vector<std::int64_t>> integers(parts);
    std::vector<K> sorted_keys;
    std::vector<double> sorted_stats;
    std::vector<std::int64_t> sorted_integers;
    const bool integral = (how == Reduction::Min || how == Reduction::Max) && values.kind == Kind::Int64;
    const bool done = reduce_in_parts<K>(
        keys, parts,
        [&](const PartRows &rows, std::size_t groups, std::size_t p) {
            stats[p] = group_statistic(rows, values, groups, how, integers[p]);
        },
        sorted_keys,
        [&](std::size_t p, std::size_t g) {
            if (integral) {
                sorted_integers.push_back(integers[p][g]);
            } else {
                sorted_stats.push_back(stats[p][g]);
            }
        });
    if (!done) {
        return std::nullopt;
    }
    released.restore();
    KeyedValues result;
    result.keys = as_array(sorted_keys);
    if (integral) {
        result.values = as_array(sorted_integers);
    } else {
        result.values = as_array(sorted_stats);
    }
    return result;
}

template <typename K>
std::optional<KeyedValues> reduce_with_keys(const Column &keys, const Column &values, Reduction how) {
    const std::size_t parts = grouping_threads<K>(keys);
    if (parts > 1) {
        return reduce_in_threads<K>(keys, values, how, parts);
    }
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
    std::vector<std::int64_t> integers;
    std::vector<double> stats;
    {
        MaybeWithoutGil released(keys.size);
        stats = group_statistic(AllRows{group}, values, groups, how, integers);
    }
    if ((how == Reduction::Min || how == Reduction::Max) && values.kind == Kind::Int64) {
        result.values = ordered(integers, order);
    } else {
        result.values = ordered(stats, order);
    }
    return result;
}

template <typename K>
std::optional<KeyedValues> count_with_keys(const Column &keys) {
    const std::size_t parts = grouping_threads<K>(keys);
    if (parts > 1) {
        MaybeWithoutGil released(keys.size);
        std::vector<std::vector<std::int64_t>> count(parts);
        std::vector<K> sorted_keys;
        std::vector<std::int64_t> sorted_count;
        const bool done = reduce_in_parts<K>(
            keys, parts,
            [&](const PartRows &rows, std::size_t groups, std::size_t p) {
                count[p] = group_count(rows, groups);
            },
            sorted_keys,
            [&](std::size_t p, std::size_t g) {
                sorted_count.push_back(count[p][g]);
            });
        if (!done) {
            return std::nullopt;
        }
        released.restore();
        return KeyedValues{as_array(sorted_keys), as_array(sorted_count)};
    }
    auto grouping = group_rows<K>(keys);
    if (!grouping) {
        return std::nullopt;
    }
    const std::vector<std::int64_t> count =
        group_count(AllRows{grouping->group}, grouping->distinct.size());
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
        // Every row is looked up on its own: blocks of rows on several
        // threads find the same positions.
        const std::size_t threads = lookup_threads(keys.size, static_cast<std::size_t>(table_keys.size));
        std::vector<std::size_t> missing_in(threads, 0);
        run_in_blocks(threads, threads, [&](std::size_t first, std::size_t last) {
            for (std::size_t b = first; b < last; ++b) {
                const auto range = block_range(b, threads, position.size());
                std::size_t absent = 0;
                for (std::size_t i = range.first; i < range.second; ++i) {
                    if (i + kAhead < range.second) {
                        table.prefetch(key_bits(keys.at<K>(static_cast<ssize_t>(i + kAhead))));
                    }
                    const K key = keys.at<K>(static_cast<ssize_t>(i));
                    const std::int64_t p = is_missing(key) ? -1 : table.find(key_bits(key));
                    position[i] = p;
                    absent += p < 0;
                }
                missing_in[b] = absent;
            }
        });
        missing = std::accumulate(missing_in.begin(), missing_in.end(), std::size_t{0});
    }
    auto gather = [&](auto *out, auto read, auto absent) {
        MaybeWithoutGil released(keys.size);
        run_in_blocks(position.size(),
                      lookup_threads(keys.size, static_cast<std::size_t>(table_keys.size)),
                      [&](std::size_t begin, std::size_t end) {
                          for (std::size_t i = begin; i < end; ++i) {
                              out[i] = position[i] < 0 ? absent
                                                       : read(static_cast<ssize_t>(position[i]));
                          }
                      });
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
