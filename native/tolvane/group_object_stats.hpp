// The per-group statistics of an object column of numbers, as pandas
// computes them on such a column (a frame built from an object matrix keeps
// its number columns as objects), which is not as it does on float64:
//   - mean: each group's cells converted to float64, in row order, a missing
//     one as 0.0, summed as numpy sums an array (0.0 plus its pairwise sum),
//     divided by the number of non-missing cells;
//   - min, max: the first smallest (largest) number under Python's
//     comparison, kept as the number it is (an int stays an int, a bool a
//     bool; the caller reads the groups' ints as floats when a group has no
//     number, as pandas' inference of the results does);
//   - median: numpy's median of the numbers converted to float64, in row
//     order: the value found as on a float64 column (group_stats.hpp, in
//     expected linear time), the sign of a zero median numpy's own where the
//     group holds -0.0 (numpy's mean of its middle values and, among both
//     zeros, its partition decide it, not pandas' float64 selection);
//   - std: on the numbers converted to float64, as on a float64 column
//     (group_stats.hpp: Welford's update).
// A missing cell (None, pd.NA, a float NaN) is left out of every statistic;
// a group without numbers gets NaN.
//
// The cells are read by their types (common/number_cells.hpp) with no Python
// call: exact floats, bools, exact ints within int64, None and pd.NA. A
// column holding anything else is declined (std::nullopt) and left to
// pandas (every cell, those of rows without a key too: pandas casts the
// whole column for std). The cells of the rows that hold a key are gathered
// group by group, in row order, on the threads that grouped the keys
// (group_texts.hpp), while the caller holds the GIL; the statistics are then
// taken group by group.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/array/column_view.hpp"
#include "common/number_cells.hpp"
#include "tolvane/group_texts.hpp"

namespace kestro::tolvane {

class GroupedNumbers {
   public:
    enum class Kind : std::uint8_t { kNone, kFloats, kInts, kBools, kMixed };

    // The cells of `cells` (row by row beside the key column `keys` was
    // grouped from) gathered by group, key k's rows going to group
    // group_of[k] (groups: 0 .. groups - 1). `reader` must have met pd.NA
    // and pd.NaT already, so that reading a cell calls nothing; it is copied
    // for each thread. With `integers`, ints and bools are also kept as they
    // are, for min and max. Nothing when a cell is not a number or missing.
    static std::optional<GroupedNumbers> gather(const TextGroups &keys, const std::vector<std::int32_t> &group_of,
                                                std::size_t groups, const ObjectColumnView &cells,
                                                const NumberCellReader &reader, bool integers);

    Kind kind() const { return kind_; }            // the type of every number, kMixed for several
    bool has_pandas_na() const { return has_na_; }  // which pandas' float64 cast refuses

    // Per group.
    std::vector<double> means() const;
    // Called with the GIL held: where the sign of a zero median is numpy's,
    // numpy is asked, after the threads are done.
    std::vector<double> medians() const;
    std::vector<double> stds() const;
    // The smallest (or largest) number, as a float64 or int64 as the column
    // holds them (kind kFloats, kInts or kBools, read with `integers`);
    // `seen` false for a group without numbers.
    struct Extremes {
        std::vector<double> real;
        std::vector<std::int64_t> integer;
        std::vector<std::uint8_t> seen;
    };
    Extremes extremes(bool smallest) const;

   private:
    // Calls f(g, first, n) for every group, f(g, ...) on the group's cells,
    // on several threads for many cells.
    template <typename F>
    void for_each_group(F &&f) const;

    std::vector<std::size_t> start_;     // group g's cells: [start_[g], start_[g + 1])
    std::vector<double> real_;           // the numbers as float64, NaN when missing
    std::vector<std::int64_t> integer_;  // ints and bools (with `integers`)
    Kind kind_ = Kind::kNone;
    bool has_na_ = false;
};

}  // namespace kestro::tolvane
