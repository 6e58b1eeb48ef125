"""Messages for the common input mistakes, with every ordinary result kept:

- transform handed a matrix with fewer columns than fit saw, where it reads a
  column the matrix lacks: IndexError naming both counts;
- a pandas DataFrame (or, where it cannot work either, a Series) handed where
  a numpy array is read: TypeError naming to_numpy(), raised where X is first
  read by position; steps that read a frame by label, or hand it whole to
  pandas or scikit-learn, keep taking frames;
(a scipy sparse matrix at every entry point: test_sparse_input.py).
"""
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor

from kestro_libs.taviron.transforms import tolvane, varnel
from kestro_libs.taviron.transforms.varnel import TA1, TA2, TAM, TB1, TGen
from kestro_libs.transformers import exportable as ex
from kestro_libs.utils import quendry as q
from support.column_functions import Ratio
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
    ("StringLabeler.fit", lambda X: fit_described(tolvane.StringLabeler(), X)),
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


def fit_described(t, X):
    """`t` fitted on X with the names and dtypes of its columns (made up for a
    matrix)."""
    if isinstance(X, pd.DataFrame):
        return t.fit(X, None, list(X.columns), list(X.dtypes))
    return t.fit(X, None, [f"c{j}" for j in range(X.shape[1])], [X.dtype] * X.shape[1])


def fitted_on_array(t):
    """`t` fitted on a numpy matrix of the frames' shape (3 rows, columns a and b)."""
    X = positive(rows=3, columns=2)
    return t.fit(X, X[:, 0], ["a", "b"], [X.dtype] * 2)


def selector(cls, *args):
    X = positive(rows=3, columns=2)
    return cls([0], 1, "regression", *args).fit(X, X[:, 0])


# The steps and transforms that read X by position, where they first do:
# (test id, entry point named, call with X).
BY_POSITION = [(who, who, call) for who, call in [
    ("NumpyColumnSelector.transform", lambda X: ex.NumpyColumnSelector([1]).transform(X)),
    ("NumpyApplyAlongAxis.transform",
     lambda X: ex.NumpyApplyAlongAxis(np.negative, 0, [0]).transform(X)),
    ("NumpyReplaceUnknownValues.fit", lambda X: ex.NumpyReplaceUnknownValues().fit(X)),
    ("NumImputer.fit", lambda X: ex.NumImputer("mean", np.nan).fit(X)),
    ("CompressStrings.transform",
     lambda X: ex.CompressStrings("string", ["char_str"] * 2, [["?"]] * 2).transform(X)),
    ("FloatStr2Float.transform", lambda X: ex.FloatStr2Float(["float_str"] * 2).transform(X)),
    ("TA1.fit", lambda X: fit_described(TA1(np.log, "log", ["numeric"], []), X)),
    ("TA1.transform",
     lambda X: fitted_on_array(TA1(np.log, "log", ["numeric"], [])).transform(X)),
    ("TA2.fit", lambda X: fit_described(TA2(np.add, "add", ["numeric"], [], ["numeric"], []), X)),
    ("TA2.transform", lambda X: fitted_on_array(
        TA2(np.add, "add", ["numeric"], [], ["numeric"], [])).transform(X)),
    ("TAM.fit", lambda X: fit_described(TAM(PCA(1), "pca"), X)),
    ("TAM.transform", lambda X: fitted_on_array(TAM(PCA(1), "pca")).transform(X)),
    ("TB1.fit", lambda X: fit_described(TB1(StandardScaler, "s", ["numeric"], []), X)),
    ("TB1.transform",
     lambda X: fitted_on_array(TB1(StandardScaler, "s", ["numeric"], [])).transform(X)),
    ("TGen.fit", lambda X: fit_described(
        TGen(np.add, "add", 2, [["numeric"], ["numeric"]], [[], []]), X)),
    ("TGen.transform", lambda X: fitted_on_array(
        TGen(np.add, "add", 2, [["numeric"], ["numeric"]], [[], []])).transform(X)),
    ("FS1.transform", lambda X: selector(varnel.FS1).transform(X)),
    ("FS2.transform", lambda X: selector(varnel.FS2, DecisionTreeRegressor).transform(X)),
    ("FS3.transform", lambda X: varnel.FS3([0]).transform(X)),
    ("NXOR.fit", lambda X: tolvane.NXOR().fit(X)),
    ("NXOR.transform", lambda X: tolvane.NXOR().fit(positive(columns=2)).transform(X)),
    # The steps that hand X to one of the functions above refuse it under
    # their own name, before they hand it on.
    ("ColumnSelector.transform", lambda X: ex.ColumnSelector([1]).transform(X)),
    ("NumpyReplaceMissingValues.transform",
     lambda X: ex.NumpyReplaceMissingValues(["?"]).transform(X)),
    ("NumpyReplaceUnknownValues.transform",
     lambda X: ex.NumpyReplaceUnknownValues([["1"], ["3"]]).transform(X)),
    ("NumpyPermuteArray.transform", lambda X: ex.NumpyPermuteArray([1, 0]).transform(X)),
]] + [
    # Its answer is reshaped as an array's whatever the permutation.
    ("NumpyPermuteArray.transform without a permutation", "NumpyPermuteArray.transform",
     lambda X: ex.NumpyPermuteArray([]).transform(X)),
]

FRAMES = {
    "numbers": lambda: pd.DataFrame({"a": [1.0, 2.0, np.nan], "b": [3.0, 4.0, 5.0]}),
    "texts": lambda: pd.DataFrame({"a": ["1", "x", "?"], "b": ["3", "4", "5"]}),
}

ENTRY_POINTS = [(who, who, call) for who, call in NUMPY_ONLY] + BY_POSITION


@pytest.mark.parametrize("frame", FRAMES)
@pytest.mark.parametrize("who, call", [entry[1:] for entry in ENTRY_POINTS],
                         ids=[entry[0] for entry in ENTRY_POINTS])
def test_a_frame_where_an_array_is_read(who, call, frame, capsys):
    X = FRAMES[frame]()
    before = X.copy()
    message = f"{who} expects a numpy array, got a pandas DataFrame; pass X.to_numpy()"
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        call(X)
    pd.testing.assert_frame_equal(X, before)
    assert capsys.readouterr().out == ""  # refused before any failure report


def keyed():
    return pd.DataFrame({"k": [1, 2, 3] * 4, "v": np.linspace(1.0, 12.0, 12)})


# The steps and transforms that read a frame by label, or hand it whole to
# pandas or to a scikit-learn estimator that takes frames: (step, call with X).
TAKE_FRAMES = [
    ("ColumnSelector.fit", lambda X: ex.ColumnSelector([1]).fit(X)),
    # No position to index X by: the frame is handed back.
    ("ColumnSelector.transform without positions", lambda X: ex.ColumnSelector([]).transform(X)),
    ("OptStandardScaler", lambda X: ex.OptStandardScaler().fit(X).transform(X)),
    ("CatImputer", lambda X: ex.CatImputer("most_frequent", np.nan).fit(X).transform(X)),
    ("CatEncoder", lambda X: ex.CatEncoder("ordinal", "auto", np.float64, "error")
     .fit(X).transform(X)),
    ("NumImputer constant", lambda X: ex.NumImputer("constant", np.nan).fit(X).transform(X)),
    ("NumImputer.transform", lambda X: ex.NumImputer("mean", np.nan)
     .fit(X.to_numpy()).transform(X)),
    ("AllPassPreprocessingTransformer",
     lambda X: ex.AllPassPreprocessingTransformer().fit(X).transform(X)),
    ("CompressStrings.fit", lambda X: ex.CompressStrings().fit(X)),
    ("FloatStr2Float.fit", lambda X: ex.FloatStr2Float(["float_str"] * 2).fit(X)),
    ("FS1.fit", lambda X: varnel.FS1([0], 1, "regression").fit(X, X["v"])),
    ("FS2.fit", lambda X: varnel.FS2([0], 1, "regression", DecisionTreeRegressor).fit(X, X["v"])),
    ("FS3.fit", lambda X: varnel.FS3([0]).fit(X, None)),
    ("TB2", lambda X: varnel.TB2(Ratio, "r", ["numeric"], [], ["numeric"], [])
     .fit(X).transform(X)),
    ("TNoOp", lambda X: varnel.TNoOp(np.log, None, ["numeric"], None).fit(X).transform(X)),
    ("DropTransform", lambda X: varnel.DropTransform("k").fit(X).transform(X)),
    ("PreprocessDF", lambda X: varnel.PreprocessDF().fit(X).transform(X)),
    ("ToValues", lambda X: tolvane.ToValues().fit(X).transform(X)),
    ("ImputerWrapper", lambda X: tolvane.ImputerWrapper().fit(X, None).transform(X)),
    ("Frequency", lambda X: tolvane.Frequency().fit(X).transform(X)),
    ("GroupByMean", lambda X: tolvane.GroupByMean().fit(X).transform(X)),
    ("ClusterDBSCAN", lambda X: tolvane.ClusterDBSCAN().fit(X).transform(X)),
    ("IsolationForestAnomaly", lambda X: tolvane.IsolationForestAnomaly().fit(X).transform(X)),
]


@pytest.mark.filterwarnings("ignore:X has feature names")
@pytest.mark.parametrize("call", [entry[1] for entry in TAKE_FRAMES],
                         ids=[entry[0] for entry in TAKE_FRAMES])
def test_steps_that_take_frames_keep_taking_them(call):
    X = keyed()
    before = X.copy()
    assert call(X) is not None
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
