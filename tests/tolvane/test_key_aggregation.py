"""Frequency and the group-by family against pandas' groupby and reindex, over
dtypes, memory layouts, missing values and keys not seen at fit."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from support.group_by_reference import GROUP_BY, reference_aggs, reference_transform
from support.general_paths import both_paths
from support.odd_inputs import in_native_order

# Every test runs on the fast paths and again with them forced off.
general_paths = both_paths(tolvane, autouse=True)


def layouts(X):
    """The same matrix in C order, Fortran order, as a strided view and reversed."""
    wide = np.zeros((X.shape[0], 2 * X.shape[1]), dtype=X.dtype)
    wide[:, ::2] = X
    return {"C": np.ascontiguousarray(X), "F": np.asfortranarray(X), "strided": wide[:, ::2],
            "reversed rows": X[::-1].copy()[::-1]}


def matrices():
    rng = np.random.default_rng(7)
    n = 3000
    int_keys = rng.integers(-20, 60, n)
    floats = rng.normal(size=n) * 1e4
    with_gaps = np.column_stack([int_keys.astype(float), floats])
    with_gaps[rng.random(n) < 0.1, 0] = np.nan
    with_gaps[rng.random(n) < 0.2, 1] = np.nan
    with_gaps[int_keys == 5, 1] = np.nan  # a key whose values are all missing
    with_gaps[int_keys == 7, 1] = np.inf
    yield "int keys, int values", np.column_stack([int_keys, rng.integers(-10**9, 10**9, n)])
    yield "float keys, float values", np.column_stack([rng.integers(0, 500, n) / 4, floats])
    yield "missing keys and values", with_gaps
    yield "one key", np.column_stack([np.ones(n), floats])
    yield "rows in key order", np.column_stack([np.sort(int_keys), floats])
    yield "rows in key order, missing keys first", np.column_stack(
        [np.r_[np.nan, np.nan, np.sort(int_keys[2:]).astype(float)], floats])
    yield "all keys distinct", np.column_stack([rng.permutation(n).astype(float), floats])
    yield "float32", np.column_stack([int_keys, floats]).astype(np.float32)
    yield "bool", np.column_stack([int_keys > 0, floats > 0])
    yield "object", np.column_stack([int_keys, floats]).astype(object)
    # Keys and values in the other byte order: fitted as their native twin.
    yield "big-endian", np.column_stack([int_keys, floats]).astype(">f8")
    yield "big-endian float32", np.column_stack([int_keys, floats]).astype(">f4")
    yield "big-endian int64", np.column_stack([int_keys, rng.integers(-10**9, 10**9, n)]).astype(">i8")
    yield "big-endian int32", np.column_stack([int_keys, rng.integers(-10**6, 10**6, n)]).astype(">i4")
    yield "big-endian uint16", np.column_stack([int_keys + 20, rng.integers(0, 60000, n)]).astype(">u2")


MATRICES = list(matrices())


@pytest.mark.parametrize("name", GROUP_BY)
@pytest.mark.parametrize("label, X", MATRICES, ids=[m[0] for m in MATRICES])
def test_group_by_matches_pandas(name, label, X):
    how = GROUP_BY[name]
    try:
        expected = reference_aggs(in_native_order(X), how)
    except Exception as error:  # pandas refuses the data: so do we, alike
        with pytest.raises(type(error)):
            getattr(tolvane, name)().fit(X)
        return
    new_rows = np.concatenate([X[::-1], np.array([[999, 1], [-77, 2]]).astype(X.dtype)])
    for layout, data in layouts(X).items():
        fitted = getattr(tolvane, name)()
        assert fitted.fit(data) is fitted
        pd.testing.assert_series_equal(fitted.aggs, expected, check_exact=True, obj=layout)
        for rows in (data, new_rows, data[:0]):
            pd.testing.assert_series_equal(fitted.transform(rows),
                                           reference_transform(expected, rows), check_exact=True)


def test_group_by_example_and_unseen_keys():
    X = np.array([[1, 10], [1, 20], [2, 5]])
    fitted = tolvane.GroupByMean().fit(X)
    out = fitted.transform(np.array([[2], [1], [3]]))
    assert out.tolist()[:2] == [5.0, 15.0] and np.isnan(out.iloc[2])
    assert out.index.tolist() == [2, 1, 3]
    std = tolvane.GroupByStd().fit(X).transform(np.array([[2], [1]]))
    assert np.isnan(std.iloc[0]) and std.iloc[1] == np.std([10, 20], ddof=1)
    for name in ("GroupByMedian", "GroupByMin", "GroupByMax"):
        assert getattr(tolvane, name)().fit(X).transform(np.array([[2]])).tolist() == [5]


def test_group_by_keys_are_matched_across_dtypes():
    fitted = tolvane.GroupByMax().fit(np.array([[1, 10], [2, 5]]))
    out = fitted.transform(np.array([[2.0], [1.5], [np.nan]]))
    pd.testing.assert_series_equal(out, reference_transform(fitted.aggs, np.array([[2.0], [1.5], [np.nan]])))
    zero = tolvane.GroupByMin().fit(np.array([[0.0, 1.0], [1.0, 2.0]]))
    assert zero.transform(np.array([[-0.0]])).tolist() == [1.0]


def test_group_by_transform_reads_only_the_first_column():
    fitted = tolvane.GroupByMean().fit(np.array([[1.0, 10.0], [2.0, 20.0]]))
    a = fitted.transform(np.array([[2.0, 0.0], [1.0, 0.0]]))
    b = fitted.transform(np.array([[2.0, 99.0], [1.0, -5.0]]))
    pd.testing.assert_series_equal(a, b)


def test_group_by_leaves_the_input_alone_and_does_not_alias_it():
    X = np.array([[1.0, 10.0], [2.0, 20.0]])
    X.setflags(write=False)
    fitted = tolvane.GroupByMean().fit(X)
    keys = np.array([[1.0], [2.0]])
    out = fitted.transform(keys)
    keys[0, 0] = 5.0
    assert out.index.tolist() == [1.0, 2.0]


def test_group_by_with_frame_input_keeps_its_labels():
    frame = pd.DataFrame({"k": ["a", "b", "a"], "v": [1.0, 2.0, 4.0]})
    fitted = tolvane.GroupByMean().fit(frame)
    pd.testing.assert_series_equal(fitted.aggs, frame.groupby("k").mean()["v"])
    out = fitted.transform(pd.DataFrame({"x": ["b", "c"]}))
    assert out.iloc[0] == 2.0 and np.isnan(out.iloc[1])


def test_group_by_wider_input_aggregates_the_second_column():
    X = np.array([[1, 10, 0], [1, 20, 1], [2, 5, 2]])
    fitted = tolvane.GroupByMin().fit(X)
    pd.testing.assert_series_equal(fitted.aggs, reference_aggs(X, "min"))


@pytest.mark.parametrize("name", GROUP_BY)
def test_group_by_fit_failure_prints_the_columns_and_reraises(name, capsys):
    fitted = getattr(tolvane, name)()
    with pytest.raises(IndexError) as info:  # no second label
        fitted.fit(np.array([[1.0], [2.0]]))
    with pytest.raises(IndexError) as reference:
        pd.RangeIndex(1)[1]
    assert str(info.value) == str(reference.value)
    assert capsys.readouterr().out == str(pd.RangeIndex(1)) + "\n"
    assert not hasattr(fitted, "aggs")
    with pytest.raises(IndexError):
        fitted.fit(pd.DataFrame({"key": [1, 2]}))
    assert capsys.readouterr().out == str(pd.Index(["key"])) + "\n"


@pytest.mark.parametrize("name", GROUP_BY)
def test_group_by_transform_before_fit(name):
    with pytest.raises(AttributeError):
        getattr(tolvane, name)().transform(np.array([[1.0, 2.0]]))


def test_y_does_not_change_the_fit():
    X = np.array([[1, 10.0], [1, 20.0], [2, 5.0]])
    for cls in (tolvane.GroupByMean, tolvane.Frequency):
        a, b = cls().fit(X), cls().fit(X, y=np.array([9, 9, 9]))
        pd.testing.assert_series_equal(*(vars(f)[next(iter(vars(f)))] for f in (a, b)))


def test_frequency_example():
    fitted = tolvane.Frequency().fit(np.array([[5], [5], [7]]))
    assert fitted.hsh_.to_dict() == {5: 2, 7: 1}
    out = fitted.transform(np.array([[7], [5], [9]]))
    assert out.dtype == np.float64
    assert out.tolist()[:2] == [1.0, 2.0] and np.isnan(out.iloc[2])
    known = fitted.transform(np.array([[5], [7]]))
    assert known.dtype == np.int64 and known.tolist() == [2, 1]


@pytest.mark.parametrize("label, X", MATRICES, ids=[m[0] for m in MATRICES])
def test_frequency_matches_pandas(label, X):
    frame = pd.DataFrame(in_native_order(X[:, :1]))
    try:
        expected = frame.groupby([0])[0].count()
    except Exception as error:
        with pytest.raises(type(error)):
            tolvane.Frequency().fit(X[:, :1])
        return
    fitted = tolvane.Frequency().fit(X[:, :1])
    pd.testing.assert_series_equal(fitted.hsh_, expected)
    rows = np.concatenate([X[::-1, :1], np.array([[12345]], dtype=X.dtype)])
    pd.testing.assert_series_equal(fitted.transform(rows),
                                   expected.reindex(pd.DataFrame(rows).iloc[:, 0]), check_exact=True)


def test_frequency_missing_keys_are_not_counted():
    fitted = tolvane.Frequency().fit(np.array([[1.0], [np.nan], [1.0]]))
    assert fitted.hsh_.to_dict() == {1.0: 2}
    assert np.isnan(fitted.transform(np.array([[np.nan]])).iloc[0])


def test_frequency_errors():
    with pytest.raises(IndexError):
        tolvane.Frequency().fit(np.empty((3, 0)))
    with pytest.raises(AttributeError):
        tolvane.Frequency().transform(np.array([[1]]))


def many_keys_matrices():
    """Past the row count from which grouping is split over threads, with
    enough distinct keys for the split to be taken."""
    rng = np.random.default_rng(11)
    n = 150_000
    keys = rng.integers(0, 20_000, n).astype(float)
    values = rng.normal(size=n) * 1e6
    keys[rng.random(n) < 0.05] = np.nan
    values[rng.random(n) < 0.05] = np.nan
    values[keys == 3] = np.inf
    values[keys == 4] = np.nan  # a key whose values are all missing
    int_keys = rng.integers(-2**40, 2**40, n)
    int_keys[::2] = rng.integers(0, 9_000, (n + 1) // 2)
    yield "float keys with gaps", np.column_stack([keys, values])
    yield "int keys, int values", np.column_stack([int_keys, rng.integers(-10**12, 10**12, n)])
    yield "one row per key", np.column_stack([rng.permutation(n).astype(float), values])


@pytest.mark.parametrize("name", [*GROUP_BY, "Frequency"])
@pytest.mark.parametrize("label, X", list(many_keys_matrices()),
                         ids=[m[0] for m in many_keys_matrices()])
def test_grouping_on_threads_equals_one_thread(name, label, X, monkeypatch):
    def fit_and_transform():
        fitted = getattr(tolvane, name)().fit(X)
        stored = fitted.hsh_ if name == "Frequency" else fitted.aggs
        return stored, fitted.transform(X[::-1])

    monkeypatch.setenv("OMP_NUM_THREADS", "1")
    serial = fit_and_transform()
    monkeypatch.delenv("OMP_NUM_THREADS")
    threaded = fit_and_transform()
    for one, other in zip(serial, threaded):
        pd.testing.assert_series_equal(one, other, check_exact=True)
        assert one.to_numpy().tobytes() == other.to_numpy().tobytes()
    if name != "Frequency":
        expected = reference_aggs(X, GROUP_BY[name])
        pd.testing.assert_series_equal(threaded[0], expected, check_exact=True)
        pd.testing.assert_series_equal(threaded[1], reference_transform(expected, X[::-1]),
                                       check_exact=True)


def test_grouping_on_threads_leaves_negative_zero_keys_to_pandas():
    X = np.column_stack([np.arange(150_000) % 20_000 + 0.0, np.arange(150_000.0)])
    X[-1, 0] = -0.0
    fitted = tolvane.GroupByMean().fit(X)
    pd.testing.assert_series_equal(fitted.aggs, reference_aggs(X, "mean"), check_exact=True)
