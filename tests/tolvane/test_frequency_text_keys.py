"""Frequency on object key columns of texts: the counts kept at fit and the
transform, against pandas' route (the frame, groupby count, reindex), over
texts with markers and missing cells, mixed and odd cells that pandas keeps
as objects, memory layouts and fitted Series set by hand."""
import warnings

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from support import self_rewriting
from support.general_paths import both_paths

# Every test runs on the fast paths and again with them forced off.
general_paths = both_paths(tolvane, autouse=True)

pa = pytest.importorskip("pyarrow")


class Text(str):
    pass


def column(cells):
    cells = list(cells)
    out = np.empty((len(cells), 1), dtype=object)
    for row, cell in enumerate(cells):  # one by one: a list cell stays a list
        out[row, 0] = cell
    return out


def labelled(n=4000, labels=60, seed=3):
    rng = np.random.default_rng(seed)
    words = np.array([f"label_{k}" for k in range(labels)] + ["?", "", "-", "é ü", "日本", "a\x00b"],
                     dtype=object)
    cells = words[rng.integers(0, len(words), n)]
    cells[rng.random(n) < 0.05] = np.nan
    cells[rng.random(n) < 0.03] = None
    return column(cells)


def key_columns():
    text = labelled()
    yield "texts with markers, NaN and None", text
    yield "texts only", column(["b", "a", "b", "c", "a", "b"])
    yield "one text", column(["only"])
    yield "texts and NaN", column([np.nan, "x", np.nan, "y", "x"])
    yield "texts and None first", column([None, None, "z", "y"])
    yield "equal texts in distinct objects", column([self_rewriting.fresh(t) for t in "abab"])
    yield "non-Latin and long texts", column(["ÿ", "Ā", "\U0001F600", "a" * 40, "a" * 39 + "b", "ÿ"])
    yield "prefix-sharing texts", column(["abcdefgh", "abcdefghi", "abcdefg", "abcdefgh\x00"])
    yield "texts and pd.NA", column(["a", pd.NA, "b", "a"])
    yield "many rows, pd.NA missing", with_pandas_na(labelled(n=120_000, labels=3000, seed=5))
    yield "a \"str\" column's objects", pd.Series(labelled(n=120_000, seed=6).ravel(), dtype="str").to_numpy()
    yield "texts and numpy NaN", column(["a", np.float64("nan"), "b"])
    yield "texts and NaT", column(["a", pd.NaT, "b"])
    yield "texts and ints", column(["a", 1, "b", 2])
    yield "bools and ints", column([True, 1, 0, False, 2])
    yield "signed zeros", column([-0.0, 0.0, 1.5, -0.0])
    yield "floats with NaN", column([1.5, np.nan, 2.5, 1.5])
    yield "huge ints", column([2**70, -2**70, 2**70, 5])
    yield "unhashable cells", column(["a", ["b"], "a"])
    yield "str subclass", column([Text("a"), "a", "b"])
    yield "numpy str", column([np.str_("a"), "a"])
    yield "bytes and texts", column([b"a", "a"])
    yield "all missing", column([np.nan, None, np.nan])
    yield "empty", column([])
    yield "lone surrogate", column(["a", "\ud800", "b"])
    yield "1-D texts", labelled().ravel()
    yield "read-only", readonly(labelled())
    yield "strided rows", labelled(n=8000)[::2]
    yield "reversed", labelled()[::-1]
    yield "column of a wider array", np.concatenate([labelled(), labelled(seed=4)], axis=1)[:, 1:]
    yield "two columns", np.concatenate([labelled(), labelled(seed=4)], axis=1)
    yield "Fortran order", np.asfortranarray(labelled())


def with_pandas_na(X):
    """X with pd.NA where it is missing, as a "string" column hands it out."""
    X = X.copy()
    X[[cell is None or cell != cell for cell in X[:, 0]], 0] = pd.NA
    return X


def readonly(X):
    X = X.copy()
    X.setflags(write=False)
    return X


KEY_COLUMNS = list(key_columns())


def reference_fit(X):
    frame = pd.DataFrame(X)
    label = frame.columns[0]
    return frame.groupby([label])[label].count()


def reference_transform(fitted, X):
    """Today's route of transform: the module's own get_hsh on the frame's
    first column."""
    return fitted.get_hsh(pd.DataFrame(X).iloc[:, 0])


def assert_same(ours, expected):
    pd.testing.assert_series_equal(ours, expected, check_exact=True, check_index_type=True,
                                   check_dtype=True, check_names=True)
    assert ours.index.name == expected.index.name and type(ours.index) is type(expected.index)
    assert ours.dtype == expected.dtype and ours.index.dtype == expected.index.dtype
    if isinstance(expected.index.dtype, pd.StringDtype) and expected.index.dtype.storage == "pyarrow":
        # The arrow arrays themselves: type, chunks and null slots.
        ours_arrow = ours.index.array._pa_array
        expected_arrow = expected.index.array._pa_array
        assert ours_arrow.type == expected_arrow.type and ours_arrow.num_chunks == 1
        assert ours_arrow.equals(expected_arrow)
        assert ours_arrow.null_count == expected_arrow.null_count
        assert ours.index.array._pa_array.combine_chunks().validate(full=True) is None


def outcome(call):
    try:
        return call(), None
    except Exception as error:  # pandas refuses the data: so must we, alike
        return None, error


def assert_transform_matches(fitted, rows):
    want, error = outcome(lambda: reference_transform(fitted, rows))
    if error is not None:
        with pytest.raises(type(error)) as raised:
            fitted.transform(rows)
        assert str(raised.value) == str(error)
        return
    assert_same(fitted.transform(rows), want)


@pytest.mark.parametrize("label, X", KEY_COLUMNS, ids=[c[0] for c in KEY_COLUMNS])
def test_fit_and_transform_match_pandas(label, X):
    before = X.copy()
    expected, error = outcome(lambda: reference_fit(X))
    fitted = tolvane.Frequency()
    if error is not None:
        with pytest.raises(type(error)) as raised:
            fitted.fit(X)
        assert str(raised.value) == str(error)
        assert not hasattr(fitted, "hsh_")
        return
    assert fitted.fit(X) is fitted
    assert_same(fitted.hsh_, expected)
    other = labelled(n=500, labels=80, seed=9)  # keys never seen at fit among them
    for rows in (X, X[::-1], other, X[:1], column(["never seen", np.nan]), column(["a", "\ud800"])):
        assert_transform_matches(fitted, rows)
    assert all(a is b for a, b in zip(X.ravel().tolist(), before.ravel().tolist()))


def test_transform_with_every_key_seen_keeps_the_counts_integer():
    X = labelled()
    fitted = tolvane.Frequency().fit(X)
    seen = X[[not (v is None or v != v) for v in X[:, 0]]]
    out = fitted.transform(seen)
    assert out.dtype == np.int64
    assert_same(out, reference_transform(fitted, seen))
    missing = fitted.transform(column(["label_1", None]))
    assert missing.dtype == np.float64 and np.isnan(missing.iloc[1])


def test_the_result_does_not_alias_the_input_or_the_fitted_series():
    X = labelled(n=300)
    fitted = tolvane.Frequency().fit(X)
    out = fitted.transform(X)
    copy = out.copy()
    X[:, 0] = "changed"
    fitted.hsh_.iloc[:] = 0
    assert_same(out, copy)


def fitted_by_hand():
    text_index = pd.Index(["a", "b", "c"], dtype="str")
    yield "float counts", pd.Series([1.5, np.nan, 3.0], index=text_index, name="n")
    yield "int counts, named index", pd.Series([1, 2, 3], index=text_index.rename("key"), name=None)
    yield "repeated keys", pd.Series([1, 2], index=pd.Index(["a", "a"], dtype="str"))
    yield "missing key", pd.Series([1, 2], index=pd.Index(["a", None], dtype="str"))
    yield "no keys", pd.Series([], index=pd.Index([], dtype="str"), dtype=np.int64)
    yield "bool values", pd.Series([True, False, True], index=text_index)
    yield "int32 values", pd.Series([1, 2, 3], index=text_index, dtype=np.int32)
    yield "big-endian values", pd.Series(np.array([1, 2, 3], dtype=">i8"), index=text_index)
    yield "nullable values", pd.Series([1, 2, 3], index=text_index, dtype="Int64")
    yield "object index", pd.Series([1, 2, 3], index=pd.Index(["a", "b", "c"], dtype=object))
    yield "python-held str index", pd.Series(
        [1, 2, 3], index=pd.Index(["a", "b", "c"], dtype=pd.StringDtype("python", na_value=np.nan)))
    yield "int index", pd.Series([1, 2], index=pd.Index([1, 2]))
    yield "multi index", pd.Series([1, 2], index=pd.MultiIndex.from_tuples([("a", 1), ("b", 2)]))
    yield "not a Series", {"a": 1}


FITTED = list(fitted_by_hand())


@pytest.mark.parametrize("label, hsh", FITTED, ids=[f[0] for f in FITTED])
def test_transform_with_a_fitted_series_set_by_hand(label, hsh):
    fitted = tolvane.Frequency()
    fitted.hsh_ = hsh
    assert_transform_matches(fitted, column(["c", "a", np.nan, "zz", None, "a"]))


def test_fitted_on_numbers_looked_up_with_texts_and_back():
    numbers = tolvane.Frequency().fit(np.array([[1.0], [2.0], [1.0]]))
    rows = column(["1", "a"])
    assert_same(numbers.transform(rows), reference_transform(numbers, rows))
    texts = tolvane.Frequency().fit(column(["1", "a", "a"]))
    numeric_rows = np.array([[1.0], [2.0]])
    assert_same(texts.transform(numeric_rows), reference_transform(texts, numeric_rows))


def test_an_overridden_lookup_is_called():
    class Counted(tolvane.Frequency):
        def get_hsh(self, x):
            return "own: " + str(len(x))

    fitted = Counted().fit(column(["a", "b"]))
    assert fitted.transform(column(["a", "b", "c"])) == "own: 3"
    plain = tolvane.Frequency().fit(column(["a", "b"]))
    plain.get_hsh = lambda x: "instance: " + str(len(x))
    assert plain.transform(column(["a"])) == "instance: 1"


def test_transform_before_fit_raises_as_before():
    with pytest.raises(AttributeError):
        tolvane.Frequency().transform(column(["a"]))


@pytest.mark.parametrize("option, value", [("future.infer_string", False),
                                           ("mode.string_storage", "python")])
def test_pandas_options_on_text_columns_are_followed(option, value):
    X = labelled(n=600)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pd.option_context(option, value):
            expected = reference_fit(X)
            fitted = tolvane.Frequency().fit(X)
            assert_same(fitted.hsh_, expected)
            assert_same(fitted.transform(X[::-1]), reference_transform(fitted, X[::-1]))
    # Fitted under the option, looked up without it: the index dtypes differ.
    assert_same(fitted.transform(X), reference_transform(fitted, X))


@pytest.mark.parametrize("label", list(self_rewriting.INPUTS))
def test_self_rewriting_cells(label):
    X = self_rewriting.INPUTS[label]()
    if not isinstance(X, np.ndarray):
        return
    fitted = tolvane.Frequency()
    result, _ = outcome(lambda: fitted.fit(X[:, :1] if X.ndim == 2 else X))
    self_rewriting.touch(result)
    if hasattr(fitted, "hsh_"):
        self_rewriting.touch(fitted.hsh_)
        texts = tolvane.Frequency().fit(column(["cd", "a b"]))
        result, _ = outcome(lambda: texts.transform(self_rewriting.INPUTS[label]()))
        self_rewriting.touch(result)
