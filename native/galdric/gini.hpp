// The two sums behind the Gini statistic of (actual, pred).
//
// The statistic ranks the rows by prediction, highest first, with rows of
// equal prediction kept in input order, and needs two numbers of the true
// values taken in that order: their total and the total of their running sums.
// numpy computes them as np.lexsort((positions, -pred)), cumsum and sum; the
// kernel here gets the same numbers in one pass per step over flat buffers:
//   - ranking: a stable LSD radix sort on an order-preserving 64-bit image of
//     -pred (every NaN ranks last and ties with the other NaNs, -0.0 ties with
//     0.0, exactly numpy's sort order), carrying the true value along;
//   - running sums: sequential, as numpy's cumsum adds them;
//   - totals: numpy's pairwise summation (blocks of 8 partial sums below 128
//     values, halving above), so the results are bit for bit numpy's.
// Only float64 buffers are read here: the caller converts its inputs with
// numpy first and keeps numpy's own computation as the fallback for anything
// that is not a pair of one-dimensional numeric arrays (objects, texts,
// other shapes), so those inputs behave, and fail, as numpy makes them.
// The buffers are only read; the work runs without Python calls, so the
// caller may release the GIL around it.
#pragma once

#include <cstddef>

namespace kestro::galdric {

struct GiniSums {
    double total;       // sum of the true values
    double cumulative;  // sum of the running sums of the true values, ranked
};

// `actual` and `pred` hold `n` float64 values each, `actual_stride` and
// `pred_stride` bytes apart (any sign).
GiniSums gini_sums(const char *actual, std::ptrdiff_t actual_stride, const char *pred,
                   std::ptrdiff_t pred_stride, std::size_t n);

}  // namespace kestro::galdric
