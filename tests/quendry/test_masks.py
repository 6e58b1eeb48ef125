"""Flattening, marker matching and replacement, checked against a plain
Python reference (pandas' null test, set membership in each value's own type)
over dtypes and memory layouts."""
import datetime

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry
from support.general_paths import assert_as_general_paths, both_paths
from support.odd_inputs import Unequal, array_subclasses

general_paths = both_paths(quendry, autouse=True)

nan = np.nan


def obj(*values):
    return np.array(values, dtype=object)


def assert_unchanged(column, before):
    """Same dtype, shape and cell objects as the copy taken before the call."""
    assert column.dtype == before.dtype and column.shape == before.shape
    if column.dtype == object:
        assert all(a is b for a, b in zip(column.ravel(), before.ravel()))
    else:
        np.testing.assert_array_equal(column, before)


def reference_isin(column, markers):
    """Null markers match every null cell; other markers match by equality."""
    has_null = any(pd.isnull(m) for m in markers)
    values = {m for m in markers if not pd.isnull(m)}
    flat = column.reshape(-1) if column.ndim == 2 and column.shape[1] == 1 else column
    cells = flat.astype(object) if flat.dtype.kind in "biufcUS" else flat
    return np.array([(has_null and bool(pd.isnull(v))) or v in values for v in cells.ravel()],
                    dtype=bool).reshape(flat.shape)


MARKERS = [
    ["?", "", "-", nan],
    ["?"],
    [nan],
    [None],
    [],
    [-1, "?", nan],
    [1],
    [1, nan],
    ["1"],
    [True, "-"],
    [b"x", 2.5],
]

COLUMNS = {
    "texts and nulls": obj("a", "?", nan, "", 3, None, "-", -1, -1.0, True, "1", 1.0, "-1"),
    "float": np.array([1.0, nan, 2.0, -1.0, 2.5]),
    "int": np.array([1, -1, 0, 7]),
    "big-endian float": np.array([1.0, nan, 2.0, -1.0, 2.5], dtype=">f8"),
    "big-endian int": np.array([1, -1, 0, 7], dtype=">i8"),
    "bool": np.array([True, False, True]),
    "unicode": np.array(["?", "a", "", "1", "-"]),
    "bytes": np.array([b"x", b"?", b""]),
    "column (n, 1)": obj("?", "a", nan, 1).reshape(-1, 1),
    "strided": obj("?", "x", "a", "y", nan, "z", "-", "w")[::2],
    "non-ASCII and long": obj("Zürich", "?", "日本", "x" * 10000, "-", "é"),
    "mixed objects": obj(datetime.date(2020, 1, 1), pd.NaT, pd.NA, np.float32("nan"), b"x",
                         np.int64(1), np.str_("?"), 2.5, (1, 2)),
}


@pytest.mark.parametrize("markers", MARKERS, ids=repr)
@pytest.mark.parametrize("name", list(COLUMNS))
def test_numpy_isin_matches_reference(name, markers):
    column = COLUMNS[name]
    before = column.copy()
    got = quendry.numpy_isin(column, markers)
    assert got.dtype == bool
    np.testing.assert_array_equal(got, reference_isin(column, markers))
    assert_unchanged(column, before)


def test_numpy_isin_read_only_column():
    column = obj("?", "a", nan)
    column.flags.writeable = False
    np.testing.assert_array_equal(quendry.numpy_isin(column, ["?", nan]), [True, False, True])


@pytest.mark.parametrize("column, markers, expected", [
    (obj("a", "?", nan, "", 3), ["?", "", "-", nan], [False, True, True, True, False]),
    (obj("a", "?", nan, "", 3), ["?"], [False, True, False, False, False]),
    (obj("a", "?", nan, "", 3), [nan], [False, False, True, False, False]),
    (obj("a", "?", nan, "", 3), [], [False] * 5),
    (np.array([1.0, nan, 2.0]), [1], [True, False, False]),
    (np.array([1.0, nan, 2.0]), [1, nan], [True, True, False]),
    (np.array([1.0, nan, 2.0]), ["1"], [False, False, False]),
    # numbers are matched in their own type, never through their text form
    (obj("-1", "?", -1, -1.0, 3), [-1, "?", nan], [False, True, True, True, False]),
    (obj("-1", -1, -1.0, None), [-1, nan], [False, True, True, True]),
])
def test_numpy_isin_examples(column, markers, expected):
    np.testing.assert_array_equal(quendry.numpy_isin(column, markers), expected)


def test_numpy_isin_two_dimensional_gives_a_mask_of_that_shape():
    matrix = obj("?", "a", nan, "-").reshape(2, 2)
    np.testing.assert_array_equal(quendry.numpy_isin(matrix, ["?", "-"]),
                                  [[True, False], [False, True]])


def test_numpy_isin_errors():
    with pytest.raises(IndexError):
        quendry.numpy_isin(np.array([], dtype=object), ["?"])
    with pytest.raises(TypeError):
        quendry.numpy_isin(obj("a"), [["unhashable"]])
    with pytest.raises(TypeError):
        quendry.numpy_isin(obj("a", [1]), ["?"])


# Inputs whose fast answer must be the general route's: scalars in place of a
# column, array subclasses, one-row and empty columns, cells whose lookup
# fails.
ISIN_INPUTS = {
    "numpy bytes scalar": np.bytes_(b"nb"),
    "numpy str scalar": np.str_("?"),
    "str": "nb",
    "bytes": b"nb",
    "one row": obj("?"),
    "empty": obj(),
    "unhashable cell after a null": obj(nan, [1]),
    "failing equality": obj("?", Unequal(), 1),
    **{f"{form} objects": column for form, column in array_subclasses(obj("?", "a", nan, 1, -0.0, 2**70)).items()},
    **{f"{form} floats": column for form, column in array_subclasses(np.array([1.0, nan, -0.0])).items()},
}


@pytest.mark.parametrize("markers", [["?", nan], ["?", "", 1, True], [None], [1]], ids=repr)
@pytest.mark.parametrize("name", list(ISIN_INPUTS))
def test_numpy_isin_answers_as_the_general_paths(name, markers):
    assert_as_general_paths(lambda: quendry.numpy_isin(ISIN_INPUTS[name], markers), quendry)


@pytest.mark.parametrize("scalar", [np.bytes_(b"nb"), np.str_("nb"), "nb", b"nb"], ids=repr)
def test_numpy_isin_of_a_scalar_is_a_truth_value(scalar):
    # pd.isnull of a scalar is a bool, and a bool's own __or__ of an array
    # gives NotImplemented: the mask is joined with the operator.
    got = quendry.numpy_isin(scalar, ["?", nan])
    assert np.asarray(got).dtype == bool and not got


def test_numpy_isin_debug_prints(capsys):
    quendry.numpy_isin(obj(*range(120)), [1, nan], debug=True)
    out = capsys.readouterr().out
    assert out.startswith("Starting numpy_isin(): Starting\n X column: [0 1 2")
    assert " 49]\n" in out and " 50" not in out.split("\n")[1]
    assert "Ending numpy_isin(): Ending, elapsed time (s)" in out


def test_numpy_isin_follows_a_rebound_indicator_mask(monkeypatch):
    calls = []

    def fake(reference_set, l):
        calls.append(reference_set)
        return np.zeros(len(l), dtype=bool)

    monkeypatch.setattr(quendry, "indicator_mask", fake)
    np.testing.assert_array_equal(quendry.numpy_isin(obj("?", nan), ["?", nan]), [False, True])
    assert calls == [{"?"}]


def test_remove_second_dim_and_flatten():
    a = np.zeros((5, 1))
    assert quendry.numpy_remove_second_dim(a).shape == (5,)
    for shape in [(5, 2), (5,), (1, 3)]:
        b = np.zeros(shape)
        assert quendry.numpy_remove_second_dim(b) is b
    assert quendry.numpy_remove_second_dim(np.zeros((2, 1, 3))).shape == (6,)
    c = obj(1, 2, 3, 4).reshape(4, 1)
    flat = quendry.numpy_flatten_column(c)
    assert flat.shape == (4,) and flat.dtype == object
    for same in [np.zeros((4, 3)), np.zeros(4), obj("a", "b")]:
        assert quendry.numpy_flatten_column(same) is same
    rows = [np.array([[1, 2]]), np.array([[3, 4]])]
    np.testing.assert_array_equal(quendry.numpy_flatten_column(rows), [1, 2, 3, 4])
    with pytest.raises(IndexError):
        quendry.numpy_flatten_column(np.array([]))


def test_indicator_mask():
    with pytest.raises(TypeError, match="reference_set"):
        quendry.indicator_mask(frozenset([1]), [1])
    assert quendry.indicator_mask(set(), []).shape == (0,)
    assert quendry.indicator_mask(None, []).shape == (0,)
    with pytest.raises(TypeError):
        quendry.indicator_mask(None, [1])
    np.testing.assert_array_equal(quendry.indicator_mask({1, "a"}, obj(1.0, True, "a", "1", 2)),
                                  [True, True, True, False, False])
    # a list is made an array first, as numpy makes it: here all texts
    np.testing.assert_array_equal(quendry.indicator_mask({1, "a"}, [1.0, "a"]), [False, True])
    # a NaN member matches only itself here, by identity
    np.testing.assert_array_equal(quendry.indicator_mask({nan}, obj(nan, float("nan"))),
                                  [True, False])
    # cells are tested as the objects numpy hands a Python function: dates
    days = np.array(["2020-01-01", "2021-01-01"], dtype="datetime64[D]")
    np.testing.assert_array_equal(quendry.indicator_mask({days[0]}, days), [False, False])
    np.testing.assert_array_equal(quendry.indicator_mask({datetime.date(2020, 1, 1)}, days),
                                  [True, False])


def test_numpy_putmask():
    x = np.array([1, 2, 3])
    y = quendry.numpy_putmask(x, np.array([False, True, False]), nan)
    assert y.dtype == object and y[0] == 1 and np.isnan(y[1]) and y[2] == 3
    np.testing.assert_array_equal(x, [1, 2, 3])


def test_numpy_replace_values():
    m = obj("a", "?", "?", "b").reshape(2, 2)
    out = quendry.numpy_replace_values(m, nan, ["?"])
    assert out is not m and out.dtype == object and out.shape == (2, 2)
    assert out[0, 0] == "a" and np.isnan(out[0, 1]) and np.isnan(out[1, 0]) and out[1, 1] == "b"
    again = quendry.numpy_replace_values(m, filling_value=nan, reference_values_list=[["a"], ["b"]],
                                         invert_flag=True)
    assert pd.isnull(again).tolist() == pd.isnull(out).tolist()
    np.testing.assert_array_equal(m, obj("a", "?", "?", "b").reshape(2, 2))
    emptied = quendry.numpy_replace_values(m, 0, [["a"], []], invert_flag=True)
    assert emptied[:, 1].tolist() == [0, 0]
    floats = np.array([1.0, 2.0])
    assert quendry.numpy_replace_values(floats, 0, [5]) is floats
    replaced = quendry.numpy_replace_values(floats, 0, [2.0])
    assert replaced.dtype == object and replaced.tolist() == [1.0, 0]
    assert quendry.numpy_replace_values(m, 0, None) is m
    assert quendry.numpy_replace_values(m, 0, []) is m
    with pytest.raises(IndexError):
        quendry.numpy_replace_values(np.zeros((2, 3), dtype=object), 0, [[1], [2]])


REPLACE_INPUTS = {
    **{f"{form} matrix": X for form, X in array_subclasses(obj("?", "a", nan, 1, "-", -0.0).reshape(3, 2)).items()},
    "one row": obj("?", "a").reshape(1, 2),
    "unhashable cell": obj("?", [1], "a", "b").reshape(2, 2),
    "failing equality": obj("?", "a", Unequal(), 1).reshape(2, 2),
}


@pytest.mark.parametrize("invert", [False, True])
@pytest.mark.parametrize("references", [["?", nan], [["?"], ["a", 1]], [["?"]], [["?"], ["a"], ["b"]]],
                         ids=["one list", "a list per column", "too few lists", "too many lists"])
@pytest.mark.parametrize("name", list(REPLACE_INPUTS))
def test_numpy_replace_values_answers_as_the_general_paths(name, references, invert):
    assert_as_general_paths(lambda: quendry.numpy_replace_values(REPLACE_INPUTS[name], -7, references, invert),
                            quendry)


def test_numpy_replace_values_fails_as_the_columns_are_read():
    # Column 0 is read before the list of column 2 is looked for: its
    # unhashable cell fails first, on every path.
    X = obj({"a": 1}, 1, 2).reshape(1, 3)
    with pytest.raises(TypeError, match="unhashable"):
        quendry.numpy_replace_values(X, 0, [["a"], [1]], invert_flag=True)


def test_cells_rebound_while_python_code_runs():
    """A cell whose __hash__ replaces cells of the column being read: the
    loops hold each cell while Python code runs, so nothing is freed under
    them."""
    column = np.empty(3, dtype=object)

    class Rebinding:
        def __hash__(self):
            column[0] = "x" * 10
            column[1] = "y" * 10
            return 1

        def __eq__(self, other):
            return False

    calls = [
        lambda: quendry.numpy_isin(column, ["?", 1]),
        lambda: quendry.numpy_compute_missing_indicator(column, ["?", 1, np.nan]),
        lambda: quendry.indicator_mask({1}, column),
    ]
    for call in calls:
        column[:] = [Rebinding(), Rebinding(), "?"]
        call()
    column[:] = [Rebinding(), Rebinding(), "?"]
    with pytest.raises(TypeError):
        quendry.numpy_isintstr(column, [Rebinding()])
