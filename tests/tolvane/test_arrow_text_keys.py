"""Frequency and the group-by family keyed by a pandas Series of texts that
pyarrow holds ("str", "string", ArrowDtype string and large_string): given as
a Series or a frame's column, counted, aggregated and looked up over
pyarrow's dictionary codes, they must give pandas' own answers (index dtype
and order, int64 or float64 values or int64[pyarrow] counts, NaN or NA for
keys not seen). Every test runs on the fast paths and with them forced off."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from support.general_paths import both_paths
from support.odd_inputs import frame_in_native_order
from support.group_by_reference import GROUP_BY, outcome, reference_transform
from support.group_by_reference import assert_same_series as assert_same

pa = pytest.importorskip("pyarrow")

general_paths = both_paths(tolvane, autouse=True)

DTYPES = {
    "str": "str",
    "string": "string",
    "string with NaN": pd.StringDtype("pyarrow", na_value=np.nan),
    "arrow string": pd.ArrowDtype(pa.string()),
    "arrow large_string": pd.ArrowDtype(pa.large_string()),
}


def texts(n=3000, seed=0, missing=0.05):
    rng = np.random.default_rng(seed)
    words = np.array([f"label_{k}" for k in range(60)] + ["é ü", "日本", "\U0001F600", "", "a" * 30],
                     dtype=object)
    cells = words[rng.integers(0, len(words), n)]
    cells[rng.random(n) < missing] = None
    return cells


def key_series(dtype, **kwargs):
    name = kwargs.pop("name", None)
    return pd.Series(texts(**kwargs), dtype=DTYPES[dtype], name=name)


def chunked(series):
    """The same Series held in three arrow chunks."""
    whole = pa.array(series.array)
    array = pa.chunked_array([whole[:100], whole[100:1000], whole[1000:]])
    values = (pd.arrays.ArrowStringArray(array, dtype=series.dtype) if isinstance(series.dtype, pd.StringDtype)
              else pd.arrays.ArrowExtensionArray(array))
    return pd.Series(values, name=series.name)


class KeySeries(pd.Series):
    """A Series subclass: the gates leave it to pandas."""


def key_inputs(dtype):
    yield "Series", key_series(dtype)
    yield "Series subclass", KeySeries(key_series(dtype))
    yield "named Series", key_series(dtype, name="k")
    yield "one-column frame", key_series(dtype, name="k").to_frame()
    yield "sliced", key_series(dtype)[7:2500:3]
    yield "three chunks", chunked(key_series(dtype))
    yield "no missing", key_series(dtype, missing=0)
    yield "all missing", pd.Series([None, None], dtype=DTYPES[dtype])
    yield "empty", pd.Series([], dtype=DTYPES[dtype])


INPUTS = [(dtype, label, X) for dtype in DTYPES for label, X in key_inputs(dtype)]
IDS = [f"{dtype}-{label}" for dtype, label, _ in INPUTS]


def reference_count(X):
    frame = pd.DataFrame(X)
    label = frame.columns[0]
    return frame.groupby([label])[label].count()


@pytest.mark.parametrize("dtype, label, X", INPUTS, ids=IDS)
def test_frequency_matches_pandas(dtype, label, X):
    expected = reference_count(X)
    fitted = tolvane.Frequency().fit(X)
    assert_same(fitted.hsh_, expected)
    frame = pd.DataFrame(X)
    others = [X, X[::-1], pd.concat([frame.iloc[:, 0], pd.Series(["never seen", None], dtype=DTYPES[dtype],
                                                                 name=frame.columns[0])], ignore_index=True)]
    for rows in others:
        assert_same(fitted.transform(rows), expected.reindex(pd.DataFrame(rows).iloc[:, 0]))


def value_columns(n):
    rng = np.random.default_rng(4)
    floats = rng.normal(size=n) * 1e3
    floats[rng.random(n) < 0.05] = np.nan
    yield "float64", floats
    yield "int64", rng.integers(-10**6, 10**6, n)
    yield "Float64", pd.array(floats, dtype="Float64")
    yield "objects", floats.astype(object)
    # Groups of both zeros in either order, so that medians land on them.
    yield "signed zeros", rng.choice(np.array([-0.0, 0.0, 0.0, -0.0, 1.0, np.nan]), n)


VALUES = [label for label, _ in value_columns(0)]


@pytest.mark.parametrize("name", GROUP_BY)
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("values", VALUES)
def test_group_by_of_a_typed_frame_matches_pandas(name, dtype, values):
    keys = key_series(dtype, name="k")
    frame = pd.DataFrame({"k": keys, "v": dict(value_columns(len(keys)))[values]})
    how = GROUP_BY[name]
    expected, error = outcome(lambda: getattr(frame.groupby("k"), how)()["v"])
    fitted = getattr(tolvane, name)()
    if error is not None:
        with pytest.raises(type(error)):
            fitted.fit(frame)
        return
    fitted.fit(frame)
    assert_same(fitted.aggs, expected)
    for rows in (frame, frame[::-1], frame[["k"]]):
        assert_same(fitted.transform(rows), reference_transform_frame(expected, rows))


def reference_transform_frame(aggs, frame):
    return aggs.reindex(pd.DataFrame(frame).iloc[:, 0])


def odd_frames():
    keys = key_series("str", name="k")
    values = np.arange(len(keys), dtype=float)
    yield "three columns", pd.DataFrame({"k": keys, "v": values, "w": values})
    yield "repeated labels", pd.DataFrame([[a, b] for a, b in zip(keys, values)], columns=["k", "k"])
    yield "keys second", pd.DataFrame({"v": values, "k": keys})
    yield "bool values", pd.DataFrame({"k": keys, "v": values > 10})
    yield "big-endian values", pd.DataFrame({"k": keys, "v": values.astype(">f8")})
    yield "big-endian keys and values", pd.DataFrame({"v": (values % 7).astype(">i4"),
                                                      "k": values.astype(">f4")})


ODD = list(odd_frames())


@pytest.mark.parametrize("label, frame", ODD, ids=[o[0] for o in ODD])
def test_group_by_of_other_frames_matches_pandas(label, frame):
    # Numbers in the other byte order are fitted as their native twin.
    native = frame_in_native_order(frame)
    columns = frame.columns
    expected, error = outcome(lambda: native.groupby(columns[0]).mean()[columns[1]])
    fitted = tolvane.GroupByMean()
    if error is not None:
        with pytest.raises(type(error)):
            fitted.fit(frame)
        return
    fitted.fit(frame)
    pd.testing.assert_series_equal(fitted.aggs, expected, check_exact=True)


def fitted_by_hand():
    index = pd.Index(["label_1", "label_2", "é ü"], dtype="str")
    yield "int counts", pd.Series([1, 2, 3], index=index, name="n")
    yield "float values", pd.Series([1.5, np.nan, 3.0], index=index.rename("key"))
    yield "object values", pd.Series([1.5, "x", None], index=index, dtype=object)
    yield "repeated keys", pd.Series([1, 2], index=pd.Index(["a", "a"], dtype="str"))
    yield "a missing key", pd.Series([1, 2], index=pd.Index(["a", None], dtype="str"))
    yield "string index", pd.Series([1, 2, 3], index=index.astype("string"))
    yield "arrow counts", pd.Series([1, 2, 3], index=index.astype(pd.ArrowDtype(pa.large_string())),
                                    dtype="int64[pyarrow]")
    yield "arrow counts with NA", pd.Series([1, None, 3], index=index, dtype="int64[pyarrow]")
    yield "bool values", pd.Series([True, False, True], index=index)
    yield "texts as object values", pd.Series(["x", np.nan, "z"], index=index, dtype=object)


FITTED = list(fitted_by_hand())


@pytest.mark.parametrize("dtype", ["str", "string", "arrow large_string"])
@pytest.mark.parametrize("label, hsh", FITTED, ids=[f[0] for f in FITTED])
def test_lookup_with_a_fitted_series_set_by_hand(label, hsh, dtype):
    fitted = tolvane.Frequency()
    fitted.hsh_ = hsh
    keys = key_series(dtype, n=200)
    expected, error = outcome(lambda: hsh.reindex(keys))
    if error is not None:
        with pytest.raises(type(error)):
            fitted.get_hsh(keys)
        return
    assert_same(fitted.get_hsh(keys), expected)
    assert_same(fitted.transform(keys), reference_transform(hsh, keys))


def test_arrow_keys_count_in_arrow_and_look_up_with_nulls():
    keys = key_series("arrow string")
    fitted = tolvane.Frequency().fit(keys)
    assert str(fitted.hsh_.dtype) == "int64[pyarrow]"
    out = fitted.transform(keys)
    assert str(out.dtype) == "int64[pyarrow]" and out.isna().sum() == keys.isna().sum()


def test_the_gates_group_and_look_up_without_pandas(monkeypatch, general_paths):
    """With the fast paths on, pandas' grouping and reindex are never asked."""
    asked = []
    for owner, method in ((pd.DataFrame, "groupby"), (pd.Series, "reindex")):
        real = getattr(owner, method)

        def spy(self, *args, _real=real, **kwargs):
            asked.append(1)
            return _real(self, *args, **kwargs)

        monkeypatch.setattr(owner, method, spy)
    keys = key_series("str")
    tolvane.Frequency().fit(keys).transform(keys)
    frame = pd.DataFrame({"k": keys, "v": np.arange(len(keys), dtype=float)})
    tolvane.GroupByMedian().fit(frame).transform(frame)
    assert bool(asked) == general_paths
