// gather: each block's rows go to places found from the blocks' key counts
// (a counting sort in row order), read and written on the block's thread.
// The statistics then take each group's run of cells.
#include "tolvane/group_object_stats.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pairwise_sum.hpp"
#include "common/parallel.hpp"
#include "common/py/namespace.hpp"
#include "tolvane/group_stats.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;
using Kind = GroupedNumbers::Kind;

// Cells per thread at least, for the statistics.
constexpr std::size_t kCellsPerThread = 1 << 15;
// How many rows ahead the gathering asks for a cell's object.
constexpr std::size_t kObjectAhead = 12;

Kind joined(Kind seen, Kind cell) { return seen == Kind::kNone || seen == cell ? cell : Kind::kMixed; }

// The n numbers at `first` that are not missing, in order.
std::vector<double> present_numbers(const double *first, std::size_t n) {
    std::vector<double> present;
    present.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(first[i])) {
            present.push_back(first[i]);
        }
    }
    return present;
}

// Where the median of a group is a zero and the group holds -0.0: how many
// middle values numpy averages (0 where the median is not such a zero) and
// whether the group holds both zeros.
struct ZeroMiddle {
    std::uint8_t middles = 0;
    bool both_zeros = false;
};

// The median numpy gives a group whose middle values are zeros and that
// holds -0.0 (pandas takes an object column's median with numpy.median of the
// group's numbers in row order). numpy averages the one or two zeros its
// partition leaves in the middle, so its answer is its median of those zeros
// alone: asked once for each count of middle values and of -0.0 among them,
// and kept. A group whose zeros are all -0.0 has one answer, and so has a
// group of both zeros when every mix of signs gives the same one (numpy 2
// gives 0.0 for each); otherwise the partition decides, and numpy is asked
// for the group's numbers.
class NumpyZeroMedian {
   public:
    double operator()(ZeroMiddle middle, const double *first, std::size_t n) {
        const double all_negative = of_zeros(middle.middles, middle.middles);
        bool any_order = true;
        for (std::size_t negatives = 0; middle.both_zeros && negatives < middle.middles; ++negatives) {
            const double mixed = of_zeros(middle.middles, negatives);
            any_order &= mixed == all_negative && std::signbit(mixed) == std::signbit(all_negative);
        }
        return any_order ? all_negative : median(present_numbers(first, n));
    }

   private:
    // numpy's median of `middles` zeros, the first `negatives` of them -0.0.
    double of_zeros(std::size_t middles, std::size_t negatives) {
        std::optional<double> &known = known_[middles - 1][negatives];
        if (!known) {
            std::vector<double> zeros(middles, 0.0);
            std::fill_n(zeros.begin(), negatives, -0.0);
            known = median(zeros);
        }
        return *known;
    }

    double median(const std::vector<double> &numbers) {
        if (!median_) {
            median_ = import_from("numpy", "median");
        }
        py::array_t<double> array(static_cast<ssize_t>(numbers.size()));
        std::copy(numbers.begin(), numbers.end(), array.mutable_data());
        return median_(array).cast<double>();
    }

    py::object median_;
    std::optional<double> known_[2][3];
};

// What one block's cells showed.
struct BlockFacts {
    Kind kind = Kind::kNone;
    bool has_na = false;
    bool usable = true;
};

}  // namespace

std::optional<GroupedNumbers> GroupedNumbers::gather(const TextGroups &keys, const std::vector<std::int32_t> &group_of,
                                                     std::size_t groups, const ObjectColumnView &cells,
                                                     const NumberCellReader &reader, bool integers) {
    GroupedNumbers numbers;
    numbers.start_.assign(groups + 1, 0);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        numbers.start_[static_cast<std::size_t>(group_of[k]) + 1] += static_cast<std::size_t>(keys.count(k));
    }
    for (std::size_t g = 0; g < groups; ++g) {
        numbers.start_[g + 1] += numbers.start_[g];
    }
    // Where each block's rows of each of its keys go: after the rows of the
    // blocks before it.
    const auto &blocks = keys.blocks();
    std::vector<std::vector<std::size_t>> next(blocks.size());
    {
        std::vector<std::size_t> at(numbers.start_.begin(), numbers.start_.end() - 1);
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const TextGroups::Block &block = blocks[b];
            next[b].resize(block.global.size());
            for (std::size_t k = 0; k < block.global.size(); ++k) {
                const auto g = static_cast<std::size_t>(group_of[static_cast<std::size_t>(block.global[k])]);
                next[b][k] = at[g];
                at[g] += static_cast<std::size_t>(block.counts[k]);
            }
        }
    }
    const std::size_t total = numbers.start_[groups];
    numbers.real_.resize(total);
    if (integers) {
        numbers.integer_.resize(total);
    }
    std::vector<NumberCellReader> readers(blocks.size(), reader);
    std::vector<BlockFacts> facts(blocks.size());
    run_in_blocks(blocks.size(), blocks.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            // Kept here, written once: the blocks' facts share cache lines.
            BlockFacts seen;
            std::vector<std::size_t> &at = next[b];
            NumberCellReader &read = readers[b];
            const std::size_t end = blocks[b].end;
            for (std::size_t i = blocks[b].begin; i < end && seen.usable; ++i) {
                if (i + kObjectAhead < end) {
                    if (const char *ahead = reinterpret_cast<const char *>(cells.peek(static_cast<ssize_t>(i + kObjectAhead)))) {
                        __builtin_prefetch(ahead);
                    }
                }
                // Every cell is read, those of rows without a key too: pandas
                // casts the whole column for some statistics.
                PyObject *cell = cells.peek(static_cast<ssize_t>(i));
                if (cell == nullptr) {
                    seen.usable = false;  // an empty slot: pandas reads it as None, rarely met
                    break;
                }
                const NumberCell number = read.read(cell);
                double real = std::numeric_limits<double>::quiet_NaN();
                switch (number.kind) {
                    case NumberCellKind::kFloat:
                        real = number.real;
                        seen.kind = joined(seen.kind, Kind::kFloats);
                        break;
                    case NumberCellKind::kInt:
                    case NumberCellKind::kBool:
                        real = static_cast<double>(number.integer);
                        seen.kind = joined(seen.kind, number.kind == NumberCellKind::kInt ? Kind::kInts : Kind::kBools);
                        break;
                    case NumberCellKind::kNone: break;
                    case NumberCellKind::kPandasNA: seen.has_na = true; break;
                    case NumberCellKind::kNaT:
                    case NumberCellKind::kOther: seen.usable = false; break;
                }
                const std::int32_t key = keys.block_key(i);
                if (key < 0) {
                    continue;
                }
                const std::size_t to = at[static_cast<std::size_t>(key)]++;
                numbers.real_[to] = real;
                if (integers) {
                    numbers.integer_[to] = number.integer;
                }
            }
            facts[b] = seen;
        }
    });
    for (const BlockFacts &seen : facts) {
        if (!seen.usable) {
            return std::nullopt;
        }
        if (seen.kind != Kind::kNone) {
            numbers.kind_ = joined(numbers.kind_, seen.kind);
        }
        numbers.has_na_ |= seen.has_na;
    }
    return numbers;
}

template <typename F>
void GroupedNumbers::for_each_group(F &&f) const {
    const std::size_t groups = start_.size() - 1;
    const std::size_t threads = std::min(groups, worker_count(real_.size(), kCellsPerThread));
    run_in_blocks(groups, std::max<std::size_t>(threads, 1), [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g < last; ++g) {
            f(g, real_.data() + start_[g], start_[g + 1] - start_[g]);
        }
    });
}

std::vector<double> GroupedNumbers::means() const {
    std::vector<double> means(start_.size() - 1);
    for_each_group([&](std::size_t g, const double *first, std::size_t n) {
        // numpy.sum of the cells, a missing one 0.0 (the reduction starts
        // from 0.0), over the count of the others.
        std::vector<double> filled(first, first + n);
        std::size_t count = 0;
        for (double &v : filled) {
            count += !std::isnan(v);
            v = std::isnan(v) ? 0.0 : v;
        }
        means[g] = count ? (0.0 + pairwise_sum(filled.data(), n)) / static_cast<double>(count) : kNaN;
    });
    return means;
}

std::vector<double> GroupedNumbers::medians() const {
    const std::size_t groups = start_.size() - 1;
    std::vector<double> medians(groups, kNaN);
    std::vector<ZeroMiddle> zero_middle(groups);
    for_each_group([&](std::size_t g, const double *first, std::size_t n) {
        std::vector<double> present = present_numbers(first, n);
        if (present.empty()) {
            return;
        }
        const MedianOf::Middle middle = MedianOf::selected_middle(present.data(), present.size());
        medians[g] = middle.value;
        if (middle.zeros) {
            const ZeroSigns signs = zero_signs(present.data(), present.size());
            if (signs.negative()) {
                zero_middle[g] = {static_cast<std::uint8_t>(present.size() % 2 ? 1 : 2), signs.positive()};
            }
        }
    });
    // The sign of those zeros is numpy's to give (not the float64 column's).
    NumpyZeroMedian numpy_median;
    for (std::size_t g = 0; g < groups; ++g) {
        if (zero_middle[g].middles) {
            medians[g] = numpy_median(zero_middle[g], real_.data() + start_[g], start_[g + 1] - start_[g]);
        }
    }
    return medians;
}

std::vector<double> GroupedNumbers::stds() const {
    std::vector<double> stds(start_.size() - 1);
    for_each_group([&](std::size_t g, const double *first, std::size_t n) {
        RunningStd running;
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isnan(first[i])) {
                running.add(first[i]);
            }
        }
        stds[g] = running.result();
    });
    return stds;
}

GroupedNumbers::Extremes GroupedNumbers::extremes(bool smallest) const {
    const std::size_t groups = start_.size() - 1;
    Extremes best;
    best.real.assign(groups, kNaN);
    best.integer.assign(groups, 0);
    best.seen.assign(groups, 0);
    const bool integers = kind_ == Kind::kInts || kind_ == Kind::kBools;
    for_each_group([&](std::size_t g, const double *first, std::size_t n) {
        const std::int64_t *integer = integers ? integer_.data() + (first - real_.data()) : nullptr;
        bool seen = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(first[i])) {
                continue;
            }
            if (integers) {
                const std::int64_t v = integer[i];
                if (!seen || (smallest ? v < best.integer[g] : v > best.integer[g])) {
                    best.integer[g] = v;
                }
            } else if (!seen || (smallest ? first[i] < best.real[g] : first[i] > best.real[g])) {
                best.real[g] = first[i];
            }
            seen = true;
        }
        best.seen[g] = seen;
    });
    return best;
}

}  // namespace kestro::tolvane
