// numpy's pairwise summation of float64 values (the inner loop of its add
// reduction, what ndarray.sum gives for contiguous values): below 8 values a
// plain loop from -0.0, up to 128 eight running sums added in a fixed tree,
// above that the two halves (the first a multiple of 8 long) summed apart.
// The order of the additions is numpy's, so the rounding is too. ndarray.sum
// itself adds the result to its identity 0.0: callers wanting its exact
// answer (the sign of a zero sum) write `0.0 + pairwise_sum(...)`.
#pragma once

#include <cstddef>

namespace kestro {

inline double pairwise_sum(const double *values, std::size_t n) {
    if (n < 8) {
        double sum = -0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += values[i];
        }
        return sum;
    }
    if (n <= 128) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j) {
            r[j] = values[j];
        }
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8) {
            for (std::size_t j = 0; j < 8; ++j) {
                r[j] += values[i + j];
            }
        }
        double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) {
            sum += values[i];
        }
        return sum;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwise_sum(values, half) + pairwise_sum(values + half, n - half);
}

}  // namespace kestro
