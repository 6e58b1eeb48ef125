"""GroupByMedian against pandas, bit for bit, on every route that finds a
group's middle values: float matrices (on one thread and on several), frames
of a "str" key column and float64 values, and object matrices of text keys
and Python numbers. Which zero a group gives is pandas' own: its float64
selection on the first two, numpy's median of the object numbers on the
third. The tables hold every short sequence of signed zeros, ones and NaN,
and the orderings on which a selection that partitions around the value at
the middle position takes quadratic time (their speed is in
bench/bench_tolvane_median.py). Every test runs on the fast paths and with
them forced off."""
import itertools

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from support.general_paths import both_paths
from support.group_by_reference import assert_same_series, outcome, reference_aggs

pytest.importorskip("pyarrow")

general_paths = both_paths(tolvane, autouse=True)

ALPHABET = [-0.0, 0.0, 1.0, -1.0, np.nan]


def every_short_sequence():
    """Every sequence of one to five values of ALPHABET, each its own group:
    (group numbers, values)."""
    sequences = [s for length in range(1, 6) for s in itertools.product(ALPHABET, repeat=length)]
    groups = np.concatenate([[g] * len(s) for g, s in enumerate(sequences)])
    return groups, np.concatenate([list(s) for s in sequences])


def ascending_with(n, rows, outlier):
    values = np.arange(n, dtype=float) - n // 2
    values[rows] = outlier
    return values


def worst_orderings():
    """(label, group numbers, values): one group whose value at the middle
    position is far from the median on every pass, then the same orderings
    in a group that holds both zeros, around its zero median and away from
    it."""
    rng = np.random.default_rng(21)
    for n in (2001, 2000):
        one = np.zeros(n, dtype=int)
        yield f"{n} ascending, the maximum at the middle", one, ascending_with(n, n // 2, 1e18)
        yield f"{n} ascending, the maximum at a quarter", one, ascending_with(n, n // 4, 1e18)
        yield f"{n} ascending, five maxima at random rows", one, \
            ascending_with(n, rng.choice(n, 5, replace=False), 1e18)
        yield f"{n} descending, the minimum at the middle", one, -ascending_with(n, n // 2, 1e18)
        around_zeros = ascending_with(n, [], 0.0)
        around_zeros[n // 2 - 3:n // 2 + 3] = [-0.0, 0.0, -0.0, 1e18, 0.0, -0.0]
        yield f"{n} ascending around zeros of both signs, the maximum at the middle", one, around_zeros
        yield f"{n} descending around zeros of both signs, the minimum at the middle", one, -around_zeros
        from_zeros = np.arange(n, dtype=float)
        from_zeros[[1, n // 2]] = [-0.0, 1e18]
        yield f"{n} ascending from zeros of both signs, the maximum at the middle", one, from_zeros
    # Ten groups interleaved, each ascending with one outlier.
    groups = np.arange(3000) % 10
    values = np.arange(3000, dtype=float)
    values[1500:1510] = 1e18
    yield "ten groups, each ascending with one outlier", groups, values


def random_tables():
    rng = np.random.default_rng(22)
    n = 6000
    groups = rng.integers(0, 700, n)
    yield "signed zeros, ones and NaN", groups, rng.choice(np.array(ALPHABET), n)
    mostly_zeros = rng.choice(np.array([-0.0, 0.0, -0.0, 0.0, 2.5, -7.0]), n)
    yield "mostly zeros of both signs", groups, mostly_zeros
    yield "negative zeros among normals", groups, np.where(rng.random(n) < 0.3, -0.0, rng.normal(size=n))


TABLES = [("every sequence of up to five values", *every_short_sequence()),
          *worst_orderings(), *random_tables()]


def texts(groups):
    return np.array([f"key {g:05d}" for g in groups], dtype=object)


def object_matrix(keys, values):
    """An object matrix of the keys and the values as Python objects."""
    out = np.empty((len(keys), 2), dtype=object)
    out[:, 0] = keys
    out[:, 1] = list(values)
    return out


def float_matrix(groups, values):
    X = np.column_stack([groups.astype(float), values])
    return X, reference_aggs(X, "median")


def str_frame(groups, values):
    frame = pd.DataFrame({"k": pd.Series(texts(groups), dtype="str"), "v": values})
    return frame, frame.groupby("k").median()["v"]


def text_keys_and_floats(groups, values):
    X = object_matrix(texts(groups), [float(v) for v in values])
    return X, reference_aggs(X, "median")


ROUTES = {"float matrix": float_matrix, '"str" frame': str_frame, "object matrix": text_keys_and_floats}


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("label, groups, values", TABLES, ids=[t[0] for t in TABLES])
def test_medians_match_pandas_bit_for_bit(route, label, groups, values):
    X, expected = ROUTES[route](groups, values)
    assert_same_series(tolvane.GroupByMedian().fit(X).aggs, expected)


def object_numbers():
    """Ints, bools and missing cells beside the zeros of object numbers: an
    int 0 and False are 0.0 to pandas' float64 cast."""
    rng = np.random.default_rng(23)
    cells = np.empty(5, dtype=object)
    cells[:] = [-0.0, 0, False, None, pd.NA]
    n = 4000
    groups = rng.integers(0, 500, n)
    values = cells[rng.integers(0, len(cells), n)]
    values[rng.random(n) < 0.3] = 1.5
    yield "-0.0 beside 0, False, None and pd.NA", object_matrix(texts(groups), values)
    yield "-0.0 beside ints", object_matrix(texts(groups), np.where(rng.random(n) < 0.5, -0.0, 0).tolist())


OBJECT_NUMBERS = list(object_numbers())


@pytest.mark.parametrize("label, X", OBJECT_NUMBERS, ids=[o[0] for o in OBJECT_NUMBERS])
def test_object_numbers_beside_negative_zeros_match_pandas(label, X):
    expected, error = outcome(lambda: reference_aggs(X, "median"))
    assert error is None
    assert_same_series(tolvane.GroupByMedian().fit(X).aggs, expected)


def median_keeping_signs(a, *args, **kwargs):
    """numpy.median as a numpy whose mean kept the sign of -0.0 would give
    it: which zero a group of both zeros gives is then its partition's."""
    a = np.asarray(a)
    part = np.partition(a, [(len(a) - 1) // 2, len(a) // 2])
    low, high = part[(len(a) - 1) // 2], part[len(a) // 2]
    return np.float64(high if len(a) % 2 else (low + high) / 2)


def test_object_numbers_take_the_zero_numpys_partition_leaves(monkeypatch):
    """pandas takes an object column's median with numpy.median: where its
    mean keeps -0.0, every group of both zeros gives numpy's own answer."""
    monkeypatch.setattr(np, "median", median_keeping_signs)
    X, expected = text_keys_and_floats(*every_short_sequence())
    medians = expected.to_numpy(dtype=float)
    assert (np.signbit(medians) & (medians == 0)).any()
    assert_same_series(tolvane.GroupByMedian().fit(X).aggs, expected)


def many_rows(route):
    """Enough rows, and keys, for the grouping and the medians to run on
    several threads."""
    rng = np.random.default_rng(24)
    n = 150_000
    groups = rng.integers(0, 5000 if route == "object matrix" else 20_000, n)
    values = rng.choice(np.array(ALPHABET), n)
    normal = rng.random(n) < 0.2
    values[normal] = rng.normal(size=int(normal.sum()))
    return ROUTES[route](groups, values)


@pytest.mark.parametrize("route", ROUTES)
def test_threads_equal_one_thread_and_pandas(route, monkeypatch):
    X, expected = many_rows(route)
    monkeypatch.setenv("OMP_NUM_THREADS", "1")
    assert_same_series(tolvane.GroupByMedian().fit(X).aggs, expected)
    monkeypatch.delenv("OMP_NUM_THREADS")
    assert_same_series(tolvane.GroupByMedian().fit(X).aggs, expected)
