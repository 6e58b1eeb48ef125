"""The group-by family's two roads against pandas.

A numeric matrix given to transform is looked up in place; a frame, a
subclass that overrides get_val, or a fitted Series the native lookup cannot
read take the general road (the key Series, then get_val). Both must give
what aggs.reindex of the first column gives, bit for bit. Fitting scans the
rows one by one while the key table sits in the core's caches and in
batches once it outgrows them; lookups of many rows split the rows over
threads whatever the number of keys."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from support.group_by_reference import GROUP_BY, reference_aggs, reference_transform
from support.general_paths import both_paths

# Every test runs on the fast paths and again with them forced off.
general_paths = both_paths(tolvane, autouse=True)


def assert_same(result, expected):
    pd.testing.assert_series_equal(result, expected, check_exact=True)
    assert result.to_numpy().tobytes() == expected.to_numpy().tobytes()
    assert result.index.to_numpy().tobytes() == expected.index.to_numpy().tobytes()


def general_road(fitted, X):
    """The transform as the general road runs it: the key Series of the frame,
    then get_val."""
    return fitted.get_val(pd.DataFrame(X).iloc[:, 0])


def transform_cases():
    """(fitted data, rows to transform): near-copies that differ in one
    respect each."""
    rng = np.random.default_rng(3)
    n = 2000
    int_keys = rng.integers(-30, 30, n)
    floats = rng.normal(size=n)
    base = np.column_stack([int_keys.astype(float), floats])
    yield "float keys", base, base[::-1]
    yield "int keys", np.column_stack([int_keys, rng.integers(-99, 99, n)]), \
        np.column_stack([np.r_[int_keys, 77], np.r_[int_keys, 0]])
    yield "int keys, float rows", np.column_stack([int_keys, rng.integers(-99, 99, n)]), base
    yield "float keys, int rows", base, np.column_stack([int_keys, int_keys])
    with_nan = base.copy()
    with_nan[::7, 0] = np.nan
    with_nan[::5, 1] = np.nan
    yield "missing keys and values", with_nan, with_nan[::-1]
    yield "unseen keys", base, np.array([[1e300, 0.0], [-np.inf, 0.0], [np.nan, 0.0], [0.5, 0.0]])
    zeros = base.copy()
    zeros[:3, 0] = 0.0
    yield "-0.0 among the rows", zeros, np.array([[-0.0, 1.0], [0.0, 1.0]])
    negative_zeros = zeros.copy()
    negative_zeros[1, 0] = -0.0
    yield "-0.0 among the fitted keys", negative_zeros, np.array([[-0.0, 1.0], [0.0, 1.0]])
    yield "huge int keys", np.column_stack([int_keys + 2**62, int_keys]), \
        np.column_stack([int_keys[::-1] + 2**62, int_keys])
    yield "wider rows", base, np.column_stack([base, base])
    yield "one column", base, base[:, :1].copy()
    yield "Fortran order", base, np.asfortranarray(base[::3])
    yield "strided", base, np.column_stack([base, base])[::2, ::2]
    read_only = base.copy()
    read_only.setflags(write=False)
    yield "read-only", read_only, read_only
    yield "empty rows", base, base[:0]
    yield "bool rows", base, np.column_stack([int_keys > 0, int_keys > 0])
    yield "float32 rows", base, base.astype(np.float32)
    yield "object rows", base, base.astype(object)
    yield "big-endian rows", base, base.astype(">f8")


CASES = list(transform_cases())


@pytest.mark.parametrize("name", GROUP_BY)
@pytest.mark.parametrize("label, fit_on, rows", CASES, ids=[c[0] for c in CASES])
def test_matrix_transform_matches_general_road_and_reindex(name, label, fit_on, rows):
    fitted = getattr(tolvane, name)().fit(fit_on)
    expected = reference_transform(fitted.aggs, rows)
    assert_same(fitted.transform(rows), expected)
    assert_same(general_road(fitted, rows), expected)


class OwnLookup(tolvane.GroupByMean):
    """Overrides get_val: transform must take the general road and call it."""

    def get_val(self, x):
        self.asked = x
        return super().get_val(x)


def test_overridden_get_val_gets_the_key_series():
    X = np.array([[1.0, 10.0], [2.0, 20.0], [1.0, 30.0]])
    fitted = OwnLookup().fit(X)
    out = fitted.transform(X)
    pd.testing.assert_series_equal(fitted.asked, pd.DataFrame(X).iloc[:, 0])
    assert_same(out, reference_transform(fitted.aggs, X))
    instance = tolvane.GroupByMean().fit(X)
    instance.get_val = lambda x: "own"
    assert instance.transform(X) == "own"


@pytest.mark.parametrize("aggs", [
    pd.Series([1.0, 2.0], index=pd.Index([1.0, 1.0])),
    pd.Series([1.0, 2.0], index=pd.Index([np.nan, 1.0])),
    pd.Series([1.0, 2.0], index=pd.MultiIndex.from_tuples([(1, 1), (2, 2)])),
    pd.Series([1, 2], index=pd.Index([1, 2]), dtype="Int64"),
    pd.Series(["a", "b"], index=pd.Index([1.0, 2.0])),
    pd.Series([1, 2], index=pd.Index([1, 2])),
    pd.Series([1, 2], index=pd.Index([1.0, 2.0]), name="kept"),
    pd.Series([1.5, 2.5], index=pd.Index([1.0, 2.0], name="key")),
    pd.Series([], dtype=float),
])
@pytest.mark.parametrize("rows", [np.array([[1.0, 0.0], [2.0, 0.0], [3.0, 0.0]]),
                                  np.array([[1, 0], [2, 0]])], ids=["float", "int"])
def test_rebound_aggs_are_read_as_reindex_reads_them(aggs, rows):
    fitted = tolvane.GroupByMean().fit(np.array([[1.0, 5.0], [2.0, 6.0]]))
    fitted.aggs = aggs
    try:
        expected = reference_transform(aggs, rows)
    except Exception as error:
        with pytest.raises(type(error)):
            fitted.transform(rows)
        return
    pd.testing.assert_series_equal(fitted.transform(rows), expected, check_exact=True)


def test_transform_without_aggs_and_with_too_few_columns():
    fitted = tolvane.GroupByMean().fit(np.array([[1.0, 5.0], [2.0, 6.0]]))
    with pytest.raises(IndexError, match="X has 0 columns; the transform was fitted on 2"):
        fitted.transform(np.empty((3, 0)))
    del fitted.aggs
    with pytest.raises(AttributeError):
        fitted.transform(np.array([[1.0, 5.0]]))


def test_transform_result_owns_its_memory():
    X = np.array([[1.0, 5.0], [2.0, 6.0], [1.0, 7.0]])
    fitted = tolvane.GroupByMean().fit(X)
    out = fitted.transform(X)
    X[:] = -1
    assert out.index.tolist() == [1.0, 2.0, 1.0]
    assert out.tolist() == [6.0, 6.0, 6.0]


def scan_cases():
    """Fewer than the rows from which grouping uses threads, with enough
    distinct keys for the key table to outgrow the core's caches in the
    middle of the scan."""
    rng = np.random.default_rng(5)
    n = 60_000
    keys = np.r_[rng.integers(0, 50, n // 2), rng.permutation(n // 2) + 1000].astype(float)
    values = rng.normal(size=n) * 1e3
    gaps = keys.copy()
    gaps[rng.random(n) < 0.05] = np.nan
    gapped_values = values.copy()
    gapped_values[rng.random(n) < 0.05] = np.nan
    yield "keys growing late", np.column_stack([keys, values])
    yield "missing keys and values", np.column_stack([gaps, gapped_values])
    yield "int keys, int values", np.column_stack([keys.astype(np.int64),
                                                   rng.integers(-10**9, 10**9, n)])
    late_zero = np.column_stack([keys, values])
    late_zero[-1, 0] = -0.0
    yield "-0.0 after the table grew", late_zero


SCANS = list(scan_cases())


@pytest.mark.parametrize("name", GROUP_BY)
@pytest.mark.parametrize("label, X", SCANS, ids=[c[0] for c in SCANS])
def test_scan_across_table_growth_matches_pandas(name, label, X):
    expected = reference_aggs(X, GROUP_BY[name])
    fitted = getattr(tolvane, name)().fit(X)
    assert_same(fitted.aggs, expected)
    assert_same(fitted.transform(X[::-1]), reference_transform(expected, X[::-1]))


def threaded_lookup_cases():
    """Enough rows for the lookup to split them over threads, with few keys."""
    rng = np.random.default_rng(9)
    n = 250_000
    fit_on = np.column_stack([rng.integers(0, 40, 5000), rng.integers(-10**6, 10**6, 5000)])
    every_key = np.column_stack([rng.integers(0, 40, n), np.zeros(n, dtype=np.int64)])
    some_unseen = every_key.copy()
    some_unseen[-1, 0] = 1000
    floats = np.column_stack([rng.integers(0, 40, n).astype(float), rng.normal(size=n)])
    floats[::11, 0] = np.nan
    yield "int values, every key known", fit_on, every_key
    yield "int values, the last key unknown", fit_on, some_unseen
    yield "float rows with missing keys", fit_on.astype(float), floats


LOOKUPS = list(threaded_lookup_cases())


@pytest.mark.parametrize("name", ["GroupByMin", "GroupByMean"])
@pytest.mark.parametrize("label, fit_on, rows", LOOKUPS, ids=[c[0] for c in LOOKUPS])
def test_threaded_lookup_equals_one_thread(name, label, fit_on, rows, monkeypatch):
    fitted = getattr(tolvane, name)().fit(fit_on)
    monkeypatch.setenv("OMP_NUM_THREADS", "1")
    serial = fitted.transform(rows)
    monkeypatch.delenv("OMP_NUM_THREADS")
    threaded = fitted.transform(rows)
    expected = reference_transform(fitted.aggs, rows)
    assert_same(serial, expected)
    assert_same(threaded, expected)
