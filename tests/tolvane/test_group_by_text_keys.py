"""The group-by family keyed by texts held as objects: a two-column object
matrix of str keys and numbers (what a typed frame's to_numpy() gives) is
fitted and transformed without the frame, and must give what pandas gives on
that frame: the aggregate of an object column (object values, float64 for
std), the index in pandas' "str" dtype in code-point order, the lookup's
index written from the rows' keys. Every test runs on the fast paths and with
them forced off, against pandas' own answers."""
import warnings

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from support import self_rewriting
from support.general_paths import both_paths
from support.group_by_reference import GROUP_BY, outcome, reference_aggs, reference_transform
from support.group_by_reference import assert_same_series as assert_same

pytest.importorskip("pyarrow")

general_paths = both_paths(tolvane, autouse=True)


class Text(str):
    pass


def matrix(keys, values):
    """An object matrix of the two columns, cell by cell (a list stays a list)."""
    out = np.empty((len(keys), 2), dtype=object)
    for row, (key, value) in enumerate(zip(keys, values)):
        out[row, 0] = key
        out[row, 1] = value
    return out


def labels(n, count=40, seed=0, missing=(np.nan, None, pd.NA)):
    rng = np.random.default_rng(seed)
    words = np.array([f"key_{k}" for k in range(count)] + ["é ü", "日本", "\U0001F600", "a" * 30, "",
                                                          "prefix_long_text_a", "prefix_long_text_b"],
                     dtype=object)
    keys = words[rng.integers(0, len(words), n)]
    for marker in missing:
        keys[rng.random(n) < 0.03] = marker
    return keys


def numbers(n, kind, seed=1):
    rng = np.random.default_rng(seed)
    if kind == "floats":
        values = (rng.normal(size=n) * 10.0 ** rng.integers(-4, 17, n)).astype(object)
    elif kind == "ints":
        values = rng.integers(-10**12, 10**12, n).astype(object)
    else:
        values = (rng.random(n) < 0.5).astype(object)
    return values


def with_missing(values, *markers, seed=2):
    rng = np.random.default_rng(seed)
    values = values.copy()
    for marker in markers:
        values[rng.random(len(values)) < 0.05] = marker
    return values


def typed_frame_matrix(n=3000, seed=5):
    rng = np.random.default_rng(seed)
    words = np.array([f"k{k}" for k in range(50)], dtype=object)
    frame = pd.DataFrame({"k": pd.Series(words[rng.integers(0, 50, n)], dtype="str"),
                          "v": rng.normal(size=n)})
    frame.loc[rng.random(n) < 0.05, "v"] = np.nan
    return frame.to_numpy()


def fitted_cases():
    n = 4000
    keys = labels(n)
    yield "floats", matrix(keys, numbers(n, "floats"))
    yield "floats with NaN, None and pd.NA", matrix(keys, with_missing(numbers(n, "floats"), np.nan, None, pd.NA))
    yield "floats with infinities and -0.0", matrix(keys, with_missing(numbers(n, "floats"), np.inf, -np.inf, -0.0))
    yield "ints", matrix(keys, numbers(n, "ints"))
    yield "ints with None and pd.NA", matrix(keys, with_missing(numbers(n, "ints"), None, pd.NA))
    yield "bools", matrix(keys, numbers(n, "bools"))
    yield "ints and floats", matrix(keys, np.where(np.arange(n) % 3, numbers(n, "ints"), numbers(n, "floats")))
    yield "no numbers", matrix(keys, [None] * n)
    yield "a typed frame's to_numpy()", typed_frame_matrix()
    # One large group: numpy's pairwise sum splits it many times over.
    big = np.array(["one"] * 20000 + ["two"] * 300, dtype=object)
    yield "groups of 20,000 and 300 rows", matrix(big, numbers(len(big), "floats", seed=4))
    yield "one row", matrix(["x"], [2.5])
    yield "equal texts in distinct objects", matrix([self_rewriting.fresh(t) for t in "abab"], [1.0, 2.0, 3.0, 5.0])
    # A key whose values are all missing: pandas reads the groups' ints
    # beside its NaN as floats, the bools as they are.
    yield "ints with pd.NA, a key without numbers", matrix(["-", "a", "-"], [1, pd.NA, -1])
    yield "ints with None, a key without numbers", matrix(["-", "a", "-"], [1, None, -1])
    yield "floats, a key without numbers", matrix(["a", "b", "a"], [1.5, np.nan, -2.5])
    yield "bools with pd.NA, a key without numbers", matrix(["a", "b", "a", "c"], [True, pd.NA, False, None])
    yield "bools with pd.NA", matrix(keys, with_missing(numbers(n, "bools"), pd.NA))
    yield "an int beyond 2**53 alone in its group, a key without numbers", \
        matrix(["big", "gap", "small", "small"], [2**62 + 1, None, 3, 4])
    yield "ints beyond 2**53, every key with numbers", matrix(["big", "small", "big"], [2**62 + 1, 3, 2**53 + 1])
    yield "no numbers in any key", matrix(["a", "b"], [pd.NA, None])
    # Which zero a group of both zeros gives: pandas' own.
    yield "-0.0 then 0.0", matrix(["a", "a", "b"], [-0.0, 0.0, 1.0])
    yield "0.0 then -0.0", matrix(["a", "a", "b"], [0.0, -0.0, 1.0])
    yield "-0.0, 0.0, 0.0", matrix(["a", "a", "a"], [-0.0, 0.0, 0.0])
    yield "0.0, -0.0, -0.0", matrix(["a", "a", "a"], [0.0, -0.0, -0.0])
    yield "-0.0 alone", matrix(["a", "b"], [-0.0, 2.0])
    yield "zeros of both signs at the middle", matrix(["a"] * 6, [1.0, -0.0, 0.0, -1.0, -0.0, 2**60])
    yield "ascending, the maximum at the middle", matrix(["a"] * 41, [*range(20), 1e18, *range(21, 41)])
    # Declined by the gates: pandas decides, as it does on the general road.
    yield "a str subclass key", matrix([Text("a"), "a", "b"], [1.0, 2.0, 3.0])
    yield "numbers among the keys", matrix(["a", 1, "b"], [1.0, 2.0, 3.0])
    yield "NaT key", matrix(["a", pd.NaT, "b"], [1.0, 2.0, 3.0])
    yield "no text key", matrix([np.nan, None], [1.0, 2.0])
    yield "lone surrogate key", matrix(["a", "\ud800"], [1.0, 2.0])
    yield "texts as values", matrix(["a", "b", "a"], ["x", "y", "z"])
    yield "NaT among the values", matrix(["a", "b", "a"], [1.0, pd.NaT, 2.0])
    yield "an int beyond int64", matrix(["a", "b", "a"], [2**70, 1, 2])
    yield "an int beyond int64, a key without numbers", matrix(["a", "b", "a"], [2**64 + 1, None, 1])
    yield "a numpy float value", matrix(["a", "b", "a"], [np.float64(1.5), 1.0, 2.0])
    # Rows without a key leave the groups, but std casts the whole column.
    yield "a text value in a row without a key", matrix(["a", None, "a"], [1.0, "x", 2.0])
    yield "pd.NA in a row without a key", matrix(["a", pd.NA, "a", "b"], [1.0, pd.NA, 2.0, 3.0])


CASES = list(fitted_cases())


@pytest.mark.parametrize("name", GROUP_BY)
@pytest.mark.parametrize("label, X", CASES, ids=[c[0] for c in CASES])
def test_fit_and_transform_match_pandas(name, label, X):
    how = GROUP_BY[name]
    before = [cell for cell in X.ravel()]
    expected, error = outcome(lambda: reference_aggs(X, how))
    fitted = getattr(tolvane, name)()
    if error is not None:
        with pytest.raises(type(error)):
            fitted.fit(X)
        assert not hasattr(fitted, "aggs")
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        assert fitted.fit(X) is fitted
    assert_same(fitted.aggs, expected)
    unseen = matrix(["never seen", None, "", "é ü"], [0.0] * 4)
    for rows in (X, X[::-1], unseen, np.asfortranarray(X), X[:, :1]):
        assert_same(fitted.transform(rows), reference_transform(fitted.aggs, rows))
    assert all(a is b for a, b in zip(X.ravel(), before))


def test_a_typed_frames_matrix_is_keyed_by_its_texts():
    X = typed_frame_matrix()
    assert X.flags.f_contiguous and type(X[0, 0]) is str and type(X[0, 1]) is float
    fitted = tolvane.GroupByMean().fit(X)
    assert str(fitted.aggs.index.dtype) == "str" and fitted.aggs.dtype == object
    assert list(fitted.aggs.index) == sorted(set(X[:, 0]))


def test_transform_checks_the_width_as_the_general_road_does():
    fitted = tolvane.GroupByMean().fit(matrix(["a", "b"], [1.0, 2.0]))
    with pytest.raises(IndexError, match="X has 0 columns; the transform was fitted on 2"):
        fitted.transform(np.empty((3, 0), dtype=object))


def fitted_by_hand():
    text_index = pd.Index(["a", "b", "c"], dtype="str")
    yield "float values", pd.Series([1.5, np.nan, 3.0], index=text_index, name=1)
    yield "int values", pd.Series([1, 2, 3], index=text_index.rename("key"))
    yield "object values", pd.Series([1.5, "x", None], index=text_index, dtype=object)
    yield "texts as object values", pd.Series(["x", np.nan, "z"], index=text_index, dtype=object)
    yield "repeated keys", pd.Series([1.0, 2.0], index=pd.Index(["a", "a"], dtype="str"))
    yield "a missing key", pd.Series([1.0, 2.0], index=pd.Index(["a", None], dtype="str"))
    yield "object index", pd.Series([1.0, 2.0, 3.0], index=pd.Index(["a", "b", "c"], dtype=object))
    yield "nullable values", pd.Series([1, 2, 3], index=text_index, dtype="Int64")


FITTED = list(fitted_by_hand())


@pytest.mark.parametrize("label, aggs", FITTED, ids=[f[0] for f in FITTED])
def test_transform_with_aggs_set_by_hand(label, aggs):
    fitted = tolvane.GroupByMax()
    fitted.aggs = aggs
    rows = matrix(["c", "a", np.nan, "zz", pd.NA, "a"], [0.0] * 6)
    expected, error = outcome(lambda: reference_transform(aggs, rows))
    if error is not None:
        with pytest.raises(type(error)):
            fitted.transform(rows)
        return
    assert_same(fitted.transform(rows), expected)


def test_an_overridden_lookup_gets_the_key_series():
    class Own(tolvane.GroupByMean):
        def get_val(self, x):
            self.asked = x
            return super().get_val(x)

    X = matrix(["a", "b", "a"], [1.0, 2.0, 4.0])
    fitted = Own().fit(X)
    out = fitted.transform(X)
    pd.testing.assert_series_equal(fitted.asked, pd.DataFrame(X).iloc[:, 0])
    pd.testing.assert_series_equal(out, reference_transform(fitted.aggs, X))


def many_rows():
    """Enough rows for the keys and the numbers to be read on several threads."""
    n = 150_000
    rng = np.random.default_rng(8)
    keys = np.array([f"key_{k}" for k in range(5000)], dtype=object)[rng.integers(0, 5000, n)]
    keys[rng.random(n) < 0.02] = None
    values = with_missing((rng.normal(size=n) * 1e6).astype(object), None, pd.NA)
    return matrix(keys, values)


@pytest.mark.parametrize("name", ["GroupByMean", "GroupByMedian", "GroupByMin"])
def test_many_rows_on_threads_equal_one_thread_and_pandas(name, monkeypatch):
    X = many_rows()
    expected = reference_aggs(X, GROUP_BY[name])
    monkeypatch.setenv("OMP_NUM_THREADS", "1")
    serial = getattr(tolvane, name)().fit(X)
    serial_rows = serial.transform(X[::-1])
    monkeypatch.delenv("OMP_NUM_THREADS")
    threaded = getattr(tolvane, name)().fit(X)
    assert_same(serial.aggs, expected)
    assert_same(threaded.aggs, expected)
    expected_rows = reference_transform(expected, X[::-1])
    assert_same(serial_rows, expected_rows)
    assert_same(threaded.transform(X[::-1]), expected_rows)


def test_the_gates_take_the_matrix_past_the_frame(monkeypatch, general_paths):
    built = []
    real_frame = pd.DataFrame

    class Counting:
        def __getattr__(self, name):
            return getattr(pd, name)

        @staticmethod
        def DataFrame(*args, **kwargs):
            built.append(1)
            return real_frame(*args, **kwargs)

    X = matrix(["a", "b", "a"], [1.0, 2.0, 4.0])
    monkeypatch.setattr(tolvane, "pd", Counting())
    fitted = tolvane.GroupByMean().fit(X)
    fitted.transform(X)
    tolvane.Frequency().fit(X[:, :1]).transform(X[:, :1])
    assert bool(built) == general_paths
