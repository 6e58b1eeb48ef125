"""GroupByMedian.fit on the orderings that make a selection around the value
at the middle position quadratic, each beside random values of the same size
and keys (the "baseline" column): the worst case should stay within 3x of
it.

Float matrices: one group of 1e5 values ascending with the maximum at the
middle, at a quarter, or five maxima at random rows; descending with the
minimum at the middle; 1e6 rows in 100 keys, each key's values ascending
with one outlier. Object matrices of text keys and Python floats (what a
typed frame's to_numpy() gives) holding a -0.0, 1e4 and 1e5 rows in 1,000
keys. The cases whose sign of a zero median is settled apart: a float group
of zeros of both signs whose median is a zero (pandas' own selection), in
random order and ascending around its zeros with the maximum at the middle,
and object groups whose middle values are zeros of both signs. A group that
holds both zeros away from its median takes the ordinary selection. The one
case not held to 3x: the ascending group whose median is a zero of both
signs, which pandas' selection settles in O(n log n) time (its own loop
takes quadratic time there).
"""
import numpy as np

from harness import Case
from kestro_libs.taviron.transforms import tolvane

OUTLIER = 1e18


def median_fit(X):
    return lambda: tolvane.GroupByMedian().fit(X)


def one_group(values):
    return np.column_stack([np.zeros(len(values)), values])


def ascending(n, rows, outlier=OUTLIER):
    values = np.arange(n, dtype=float)
    values[rows] = outlier
    return values


def text_keyed(values, keys, rng):
    """An object matrix of text keys (`keys` of them) and Python floats."""
    words = np.array([f"key_{k}" for k in range(keys)], dtype=object)
    X = np.empty((len(values), 2), dtype=object)
    X[:, 0] = words[rng.integers(0, keys, len(values))]
    X[:, 1] = values.tolist()
    return X


def beside_random(name, worst, random, repeat=3):
    return Case(name=f"tolvane GroupByMedian.fit, {name}", ours=median_fit(worst),
                baseline=median_fit(random), baseline_name="the same size of random values",
                repeat=repeat)


def cases():
    rng = np.random.default_rng(0)
    n = 100_000
    random_group = one_group(rng.normal(size=n))
    yield beside_random("1e5 ascending, the maximum at the middle",
                        one_group(ascending(n, n // 2)), random_group)
    yield beside_random("1e5 ascending, the maximum at a quarter",
                        one_group(ascending(n, n // 4)), random_group)
    yield beside_random("1e5 ascending, five maxima at random rows",
                        one_group(ascending(n, rng.choice(n, 5, replace=False))), random_group)
    yield beside_random("1e5 descending, the minimum at the middle",
                        one_group(ascending(n, n // 2, -OUTLIER)[::-1].copy()), random_group)
    # Zeros of both signs around the median, in random order: the sign is
    # settled by pandas' own selection on the group's values.
    zeros = rng.normal(size=n)
    zeros[rng.random(n) < 0.6] = 0.0
    zeros[rng.random(n) < 0.3] *= -1
    yield beside_random("1e5 with 60% zeros of both signs", one_group(zeros), random_group)
    # The same, ascending with the maximum at the middle position: pandas'
    # selection over its tree, O(n log n).
    around_zeros = ascending(n, [], 0.0) - n // 2
    around_zeros[n // 2 - 3:n // 2 + 3] = [-0.0, 0.0, -0.0, OUTLIER, 0.0, -0.0]
    yield beside_random("1e5 ascending around zeros of both signs, the maximum at the middle",
                        one_group(around_zeros), random_group)
    # Both zeros far from a nonzero median: the ordinary selection.
    from_zeros = ascending(n, n // 2)
    from_zeros[1] = -0.0
    yield beside_random("1e5 ascending from zeros of both signs, the maximum at the middle",
                        one_group(from_zeros), random_group)

    rows = 1_000_000
    keys = np.arange(rows) % 100
    each_ascending = np.arange(rows, dtype=float)
    each_ascending[rows // 2:rows // 2 + 100] = OUTLIER  # one outlier in the middle row of each key
    yield beside_random("1e6 rows in 100 keys, each ascending with one outlier",
                        np.column_stack([keys, each_ascending]),
                        np.column_stack([keys, rng.normal(size=rows)]))

    for size in (10_000, 100_000):
        values = rng.normal(size=size)
        with_negative_zero = values.copy()
        with_negative_zero[size // 3] = -0.0
        yield beside_random(f"{size:.0e} object rows, 1,000 text keys, one -0.0",
                            text_keyed(with_negative_zero, 1000, np.random.default_rng(1)),
                            text_keyed(values, 1000, np.random.default_rng(1)))
    # Every key's middle values zeros of both signs: the sign is numpy's.
    signed = rng.choice(np.array([-0.0, 0.0, -0.0, 0.0, 1.0, -1.0]), 100_000)
    yield beside_random("1e5 object rows, 1,000 text keys, zeros of both signs at every middle",
                        text_keyed(signed, 1000, np.random.default_rng(1)),
                        text_keyed(rng.normal(size=100_000), 1000, np.random.default_rng(1)))
