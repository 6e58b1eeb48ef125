#include "galdric/gini.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/pairwise_sum.hpp"
#include "common/radix_sort.hpp"

namespace kestro::galdric {
namespace {

// --- ranking key ---------------------------------------------------------

// An unsigned image of -p whose integer order is the float order of -p, so
// that ascending keys are descending predictions. Every NaN maps to the
// largest key (numpy sorts NaN last and treats NaNs as equal), -0.0 to the
// key of 0.0 (they compare equal, so their rows keep input order).
std::uint64_t rank_key(double p) {
    if (std::isnan(p)) {
        return UINT64_MAX;
    }
    double negated = p == 0.0 ? 0.0 : -p;
    std::uint64_t bits;
    std::memcpy(&bits, &negated, sizeof bits);
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    return (bits & kSign) ? ~bits : bits | kSign;
}

struct Row {
    std::uint64_t key;
    double actual;
};

}  // namespace

// --- the statistic's sums ------------------------------------------------------

GiniSums gini_sums(const char *actual, std::ptrdiff_t actual_stride, const char *pred,
                   std::ptrdiff_t pred_stride, std::size_t n) {
    if (n == 0) {
        return {0.0, 0.0};
    }
    std::vector<Row> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = static_cast<std::ptrdiff_t>(i);
        rows[i] = {rank_key(load_cell<double>(pred + at * pred_stride)),
                   load_cell<double>(actual + at * actual_stride)};
    }
    // Ascending keys, equal keys in input order: 11-bit digits, six passes.
    radix_sort<11, 64>(rows, [](const Row &row) { return row.key; });

    std::vector<double> ranked(n);
    std::vector<double> running(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ranked[i] = rows[i].actual;
        sum = i == 0 ? rows[i].actual : sum + rows[i].actual;
        running[i] = sum;
    }
    // ndarray.sum starts from the identity 0.0 before adding the pairwise sum.
    return {0.0 + pairwise_sum(ranked.data(), n), 0.0 + pairwise_sum(running.data(), n)};
}

}  // namespace kestro::galdric
