"""Column functions for the benchmarks that are slow on purpose: Python work
for every cell, as a user's own function often is. They live in a module of
their own so that the pool's workers can import them by name."""
import math

import numpy as np


def lgamma_sums(column):
    """The sum of lgamma(v + k) for k in 0..9, cell by cell in Python."""
    return np.array([sum(math.lgamma(v + k) for k in range(10)) for v in column])
