"""Messages for two common input mistakes, with every ordinary result kept:

- transform handed a matrix with fewer columns than fit saw, where it reads a
  column the matrix lacks: IndexError naming both counts;
- a pandas DataFrame (or, where it cannot work either, a Series) handed where
  a numpy array is read: TypeError naming to_numpy().
"""
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import StandardScaler

from kestro_libs.taviron.transforms import tolvane
from kestro_libs.taviron.transforms.varnel import TA1, TA2, TB1, TGen
from kestro_libs.transformers import exportable as ex
from kestro_libs.utils import quendry as q
from support.processes import leftover_pool_workers
from support.tgraph import RecordingGraph

GROUP_BY = ["GroupByMean", "GroupByStd", "GroupByMedian", "GroupByMin", "GroupByMax"]


def positive(rows=6, columns=3):
    return np.arange(1.0, rows * columns + 1.0).reshape(rows, columns)


def fit_generating(t, X):
    names = [f"c{j}" for j in range(X.shape[1])]
    return t.fit(X, None, names, [X.dtype] * X.shape[1])


# --- fewer columns than fit saw ------------------------------------------------

def narrower(make, fit_columns, given):
    """(fitted transform, matrix of `given` columns)"""
    X = positive(columns=fit_columns)
    return make(X), X[:, :given]


FITTED = {
    "TA1": lambda X: fit_generating(TA1(np.log, "log", ["numeric"], []), X),
    "TA1 pool path": lambda X: fit_generating(
        TA1(np.log, "log", ["numeric"], [], RecordingGraph(multiprocessing=True)), X),
    "TA2": lambda X: fit_generating(TA2(np.add, "add", ["numeric"], [], ["numeric"], []), X),
    "TGen": lambda X: fit_generating(
        TGen(np.add, "add", 2, [["numeric"], ["numeric"]], [[], []]), X),
    "TB1": lambda X: fit_generating(TB1(StandardScaler, "s", ["numeric"], []), X),
    "NXOR": lambda X: tolvane.NXOR().fit(X),
    **{name: (lambda X, name=name: getattr(tolvane, name)().fit(X)) for name in GROUP_BY},
}

# (transform, columns at fit, columns at transform): the group-by family
# reads only its key column, NXOR the first two.
NARROWER = [(name, 3, 2) for name in ["TA1", "TA1 pool path", "TA2", "TGen", "TB1"]]
NARROWER += [("NXOR", 3, 1), ("NXOR", 2, 0)] + [(name, 3, 0) for name in GROUP_BY]


@pytest.mark.parametrize("name, fit_columns, given", NARROWER)
def test_a_narrower_matrix_names_both_counts(name, fit_columns, given):
    t, X = narrower(FITTED[name], fit_columns, given)
    message = f"X has {given} columns; the transform was fitted on {fit_columns}"
    with pytest.raises(IndexError, match=f"^{re.escape(message)}$"):
        t.transform(X)
    assert leftover_pool_workers() == []


# (transform, columns at fit, columns at transform): nothing read is missing,
# or the matrix is wider than at fit; the result is what it always was.
STILL_WORKS = [("NXOR", 3, 2), ("NXOR", 2, 3), ("TA1", 2, 3), ("TB1", 2, 3)]
STILL_WORKS += [(name, 3, 1) for name in GROUP_BY]


@pytest.mark.parametrize("name, fit_columns, given", STILL_WORKS)
def test_matrices_that_hold_what_is_read_keep_working(name, fit_columns, given):
    fitted = FITTED[name](positive(columns=fit_columns))
    X = positive(columns=given) if given > fit_columns else positive(columns=fit_columns)[:, :given]
    out = np.asarray(fitted.transform(X))
    assert len(out) == len(X)
    if name == "NXOR":
        np.testing.assert_allclose(out, (X[:, 0] - fitted.m1) * (X[:, 1] - fitted.m2))


def test_positions_chosen_at_fit_decide_what_is_read():
    # Only column 0 qualifies at fit, so a one-column matrix is enough.
    X = positive()
    t = TA1(np.log, "log", ["float64"], []).fit(X, None, ["a", "b", "c"],
                                                 ["float64", "object", "object"])
    assert t.colids_ == [0] and t.n_features_in_ == 3
    np.testing.assert_allclose(t.transform(X[:, :1], return_new_cols_only=True),
                               np.log(X[:, :1]))


# --- a pandas object where a numpy array is read -------------------------------

def labeler():
    return tolvane.StringLabeler().fit(np.zeros((3, 2)), None, ["a", "b"], ["float64"] * 2)


# (entry point, call with X)
NUMPY_ONLY = [
    ("float32_transform.transform", lambda X: ex.float32_transform().transform(X)),
    ("boolean2float.transform", lambda X: ex.boolean2float().transform(X)),
    ("StringLabeler.transform", lambda X: labeler().transform(X)),
    ("numpy_select_columns", lambda X: q.numpy_select_columns(X, [1])),
    ("numpy_flatten_column", q.numpy_flatten_column),
    ("numpy_replace_values", lambda X: q.numpy_replace_values(X, 0, ["?"])),
    ("numpy_permute_array", lambda X: q.numpy_permute_array(X, [2, 0, 1], 0)),
    ("numpy_floatstr2float", q.numpy_floatstr2float),
    ("numpy_boolean2float", q.numpy_boolean2float),
    ("compress_str_column", lambda X: q.compress_str_column(X, ["?"])),
    ("convert_float32", q.convert_float32),
    ("numpy_whatis", q.numpy_whatis),
    ("numpy_get_categories", lambda X: q.numpy_get_categories(X, [0], ["?"])),
    ("numpy_isintstr", q.numpy_isintstr),
    ("numpy_compute_missing_indicator", lambda X: q.numpy_compute_missing_indicator(X, ["?"])),
    ("numpy_isin", lambda X: q.numpy_isin(X, ["?"])),
    ("numpy_putmask", lambda X: q.numpy_putmask(X, np.zeros((3, 2), bool), 0)),
]

FRAMES = {
    "numbers": lambda: pd.DataFrame({"a": [1.0, 2.0, np.nan], "b": [3.0, 4.0, 5.0]}),
    "texts": lambda: pd.DataFrame({"a": ["1", "x", "?"], "b": ["3", "4", "5"]}),
}


@pytest.mark.parametrize("frame", FRAMES)
@pytest.mark.parametrize("who, call", NUMPY_ONLY, ids=[n[0] for n in NUMPY_ONLY])
def test_a_frame_where_an_array_is_read(who, call, frame):
    X = FRAMES[frame]()
    before = X.copy()
    message = f"{who} expects a numpy array, got a pandas DataFrame; pass X.to_numpy()"
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        call(X)
    pd.testing.assert_frame_equal(X, before)


# Positional reads that a Series cannot serve either.
SERIES_TOO = [
    ("numpy_permute_array", lambda X: q.numpy_permute_array(X, [2, 0, 1], 1)),
    ("numpy_floatstr2float", q.numpy_floatstr2float),
    ("numpy_putmask", lambda X: q.numpy_putmask(X, np.zeros(3, bool), 0)),
]


@pytest.mark.parametrize("who, call", SERIES_TOO, ids=[n[0] for n in SERIES_TOO])
def test_a_series_where_it_cannot_work_either(who, call):
    with pytest.raises(TypeError, match=re.escape(f"{who} expects a numpy array, got a pandas "
                                                  "Series; pass X.to_numpy()")):
        call(pd.Series(["1", "x", "?"]))


def test_pandas_inputs_that_work_keep_working():
    texts = np.array([["1", "?"], ["x", "4"], ["?", "5"]], dtype=object)
    by_position = pd.DataFrame(texts)  # labelled 0 and 1: X[0] is a column
    np.testing.assert_array_equal(q.numpy_isin(by_position, ["?"]), q.numpy_isin(texts, ["?"]))
    np.testing.assert_array_equal(q.numpy_compute_missing_indicator(by_position, ["?"])[0],
                                  q.numpy_compute_missing_indicator(texts, ["?"])[0])
    assert q.numpy_flatten_column(by_position) is by_position

    frame = FRAMES["numbers"]()
    assert ex.float32_transform(False).transform(frame) is frame
    assert ex.boolean2float(False).transform(frame) is frame
    selected, changed = q.numpy_select_columns(frame, [])
    assert selected is frame and changed is False
    pd.testing.assert_frame_equal(q.numpy_permute_array(frame), frame)
    assert q.numpy_get_categories(frame, [], ["?"]) == []
    assert q.numpy_replace_values(frame, 0, []) is frame

    series = pd.Series([1.0, 2.0])
    assert q.convert_float32(series).dtype == np.float32
    assert q.numpy_flatten_column(series) is series
    np.testing.assert_array_equal(q.numpy_isin(series, [2.0]), [False, True])
