"""What every generating transform promises (TA1, TA2, TAM, TB1, TB2, TGen),
as tables that cross the transforms with the behaviours:

- only the False object answered by a predicate refuses a column;
- NaN and infinities in new columns become 0, and the caller's matrix is
  never written: not by the cleaning of a function that returns its input,
  not when the matrix is read-only;
- user code (functions, predicates, estimators) gets read-only views of the
  caller's matrix, or copies;
- object results: real numbers are cleaned as floats where the transform
  converts them, anything else meets numpy's NaN test;
- proposed names that clash with the input names or one another;
- the graph's cap on candidates;
- the process pool gives what the serial path gives, and a call whose spawned
  workers cannot load the function raises instead of waiting forever;
- pickle, deepcopy, clone, fit_transform and pipelines;
- nothing to generate (no eligible column, no output column);
- matrices only;
- the fast paths give what the general paths give: values, dtype, memory
  order, names and descriptions.

Every case runs twice: on the fast paths, and with varnel's private switch
forcing every general path.

Each transform has a kit below: how it is built for a scenario, fitted,
applied and read. A cell that does not apply to a transform is left out of
its table, with the reason next to the table."""
import copy
import itertools
import json
import multiprocessing
import os
import pickle
import re

import numpy as np
import pandas as pd
import pytest
import sklearn.base
from sklearn.decomposition import PCA
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer, MinMaxScaler, OneHotEncoder, StandardScaler

from kestro_libs.taviron.transforms import varnel
from kestro_libs.taviron.transforms.varnel import TA1, TA2, TAM, TB1, TB2, TGen
from kestro_libs.utils import prandel
from support.general_paths import both_paths
from support import column_functions as cf
from support.processes import leftover_pool_workers, run_script
from support.tgraph import RecordingGraph

NUMERIC = ["numeric"]


# --- helpers of the kits ---------------------------------------------------------------

class FirstOf:
    """A binary (or n-ary) function made of a unary one: f of the first argument."""

    def __init__(self, f):
        self.f = f

    def __call__(self, first, *rest):
        return self.f(first)


def estimator_class(transform):
    """An estimator class whose transform returns transform(*inputs)."""

    class Returning:
        def fit(self, *X):
            return self

        def transform(self, *X):
            return transform(*X)

    return Returning


class Diff:
    """TB2's estimator: first column minus second column."""

    def fit(self, a, b):
        return self

    def transform(self, a, b):
        return a.iloc[:, 0].to_numpy() - b.iloc[:, 0].to_numpy()


def default_names(n):
    return [f"c{j}" for j in range(n)]


class MatrixKit:
    """A transform fitted on a numpy matrix with column names and dtypes."""

    frames = False

    def data(self, X, names=None):
        return X

    def fit(self, t, X, names=None, dtypes=None):
        names = default_names(X.shape[1]) if names is None else names
        dtypes = [X.dtype] * X.shape[1] if dtypes is None else dtypes
        return t.fit(X, None, names, dtypes)

    def transform(self, t, X, names=None, **kwargs):
        return t.transform(X, **kwargs)

    def new(self, t, X, names=None, **kwargs):
        return t.transform(X, return_new_cols_only=True, **kwargs)

    def new_names(self, t, X, names=None):
        t.transform(X)
        return t.new_column_names_

    def chosen(self, t):
        return getattr(t, self.chosen_attr)


class TA1Kit(MatrixKit):
    name, chosen_attr, pool_switch = "TA1", "colids_", "the True object"

    def plain(self, constraints=(), position=0, tgraph=None, **kwargs):
        return TA1(np.log, "log", NUMERIC, list(constraints), tgraph, **kwargs)

    def returning(self, f, tgraph=None):
        return TA1(f, "r", NUMERIC + ["object"], [], tgraph)

    def full(self, n):
        return list(range(n))

    def first_inputs(self, n):
        return list(range(n))


class TA2Kit(MatrixKit):
    name, chosen_attr, pool_switch = "TA2", "colid_pairs_", "true"

    def plain(self, constraints=(), position=0, tgraph=None, **kwargs):
        lists = [list(constraints) if position == k else [] for k in (0, 1)]
        return TA2(np.subtract, "diff", NUMERIC, lists[0], NUMERIC, lists[1], tgraph, **kwargs)

    def returning(self, f, tgraph=None):
        return TA2(FirstOf(f), "r", NUMERIC + ["object"], [], NUMERIC + ["object"], [], tgraph)

    def full(self, n):
        return list(itertools.permutations(range(n), 2))

    def first_inputs(self, n):
        return [a for a, _ in self.full(n)]


class TGenKit(MatrixKit):
    name, chosen_attr, pool_switch = "TGen", "candidates_", None

    def plain(self, constraints=(), position=0, tgraph=None, **kwargs):
        lists = [list(constraints) if position == k else [] for k in (0, 1)]
        return TGen(np.add, "g", 2, [NUMERIC, NUMERIC], lists, tgraph, **kwargs)

    def returning(self, f, tgraph=None):
        return TGen(FirstOf(f), "r", 2, [NUMERIC + ["object"]] * 2, [[], []], tgraph)

    def full(self, n):
        return list(itertools.permutations(range(n), 2))

    def first_inputs(self, n):
        return [a for a, _ in self.full(n)]


class TB1Kit(MatrixKit):
    name, chosen_attr, pool_switch = "TB1", "colids_", "true"

    def plain(self, constraints=(), position=0, tgraph=None, **kwargs):
        return TB1(StandardScaler, "s", NUMERIC, list(constraints), tgraph, **kwargs)

    def returning(self, f, tgraph=None):
        return TB1(estimator_class(lambda X: f(X[:, 0])), "r", NUMERIC + ["object"], [], tgraph)

    def full(self, n):
        return list(range(n))

    def first_inputs(self, n):
        return list(range(n))


class TAMKit(MatrixKit):
    # TAM applies no eligibility test and never reads its graph.
    name, chosen_attr, pool_switch = "TAM", "cands", None

    def plain(self, constraints=(), position=0, tgraph=None, **kwargs):
        assert not constraints
        return TAM(PCA(n_components=1), "pca", tgraph, **kwargs)

    def returning(self, f, tgraph=None):
        return TAM(estimator_class(lambda X: f(X[:, 0]))(), "r", tgraph)

    def full(self, n):
        return [tuple(range(n))]

    def first_inputs(self, n):
        return [0]


class TB2Kit:
    """TB2 reads frames; a matrix becomes a frame labelled by `names`, or by
    position when no names are given (so candidates hold positions)."""

    name, chosen_attr, pool_switch, frames = "TB2", "col_id_pairs_", None, True

    def plain(self, constraints=(), position=0, tgraph=None, **kwargs):
        lists = [list(constraints) if position == k else [] for k in (0, 1)]
        return TB2(Diff, "d", NUMERIC, lists[0], NUMERIC, lists[1], tgraph, **kwargs)

    def returning(self, f, tgraph=None):
        cls = estimator_class(lambda a, b: f(a.iloc[:, 0].to_numpy()))
        return TB2(cls, "r", NUMERIC + ["object"], [], NUMERIC + ["object"], [], tgraph)

    def data(self, X, names=None):
        return pd.DataFrame(X) if names is None else pd.DataFrame(X, columns=list(names))

    def fit(self, t, X, names=None, dtypes=None):
        return t.fit(self.data(X, names))

    def transform(self, t, X, names=None, **kwargs):
        return t.transform(self.data(X, names), **kwargs)

    def new(self, t, X, names=None, **kwargs):
        return t.transform(self.data(X, names), return_new_cols_only=True, **kwargs).to_numpy()

    def new_names(self, t, X, names=None):
        return list(t.transform(self.data(X, names), return_new_cols_only=True).columns)

    def chosen(self, t):
        return t.col_id_pairs_

    def full(self, n):
        return list(itertools.permutations(range(n), 2))

    def first_inputs(self, n):
        return [a for a, _ in self.full(n)]


KITS = {kit.name: kit for kit in (TA1Kit(), TA2Kit(), TAMKit(), TB1Kit(), TB2Kit(), TGenKit())}
ALL = list(KITS)
WITH_PREDICATES = ["TA1", "TA2", "TB1", "TB2", "TGen"]  # TAM has no eligibility test
WITH_POOL = [name for name, kit in KITS.items() if kit.pool_switch]


# Every case runs on the fast paths and again with them forced to decline.
general_paths = both_paths(varnel, autouse=True)


def positive(rows=6, columns=3):
    return np.arange(1.0, rows * columns + 1.0).reshape(rows, columns)


# --- only the False object refuses ---------------------------------------------------------

ANSWERS = [(False, False), (np.bool_(False), True), (None, True), (0, True), (True, True)]
# Argument positions that carry their own predicate lists.
POSITIONS = [(name, 0) for name in WITH_PREDICATES] + [("TA2", 1), ("TB2", 1), ("TGen", 1)]


@pytest.mark.parametrize("answer, kept", ANSWERS, ids=repr)
@pytest.mark.parametrize("name, position", POSITIONS)
def test_only_the_false_object_refuses(name, position, answer, kept):
    kit = KITS[name]
    first, second = cf.Counting(answer, "first"), cf.Counting(True, "second")
    t = kit.fit(kit.plain([first, second], position), positive(columns=2))
    assert kit.chosen(t) == (kit.full(2) if kept else [])
    assert first.seen
    # After the False object, later predicates are neither called nor cached.
    assert len(second.seen) == (len(first.seen) if kept else 0)


# --- NaN and infinities become 0; the caller's matrix is never written ------------------------

class FixedOutput:
    """TAM's estimator that hands back the array it holds."""

    def __init__(self, output):
        self.output = output

    def fit(self, X):
        return None

    def transform(self, X):
        return self.output


NAN_INF = np.array([[1.0, 1.0], [np.nan, 2.0], [np.inf, 3.0], [-np.inf, 4.0]])

# (transform, builder, matrix, expected new columns)
CLEANED = [
    ("TA1", lambda: TA1(np.log, None, NUMERIC, []),
     np.array([[0.0, 1.0], [-1.0, np.e], [np.nan, 1.0]]), [[0.0, 0.0], [0.0, 1.0], [0.0, 0.0]]),
    ("TA2", lambda: TA2(np.true_divide, "divide", NUMERIC, [], NUMERIC, []),
     np.array([[1.0, 0.0], [0.0, 0.0], [-1.0, 0.0], [4.0, 2.0]]),
     [[0.0, 0.0], [0.0, 0.0], [0.0, -0.0], [2.0, 0.5]]),
    # "max" is commutative: one pair.
    ("TA2", lambda: TA2(np.fmax, "max", NUMERIC, [], NUMERIC, []),
     np.array([[np.nan, 1.0], [2.0, np.inf]]), [[1.0], [0.0]]),
    ("TAM", lambda: TAM(FixedOutput(np.array([[np.nan, 1.0], [np.inf, -np.inf], [2.0, 3.0]])),
                        "fixed"),
     np.ones((3, 4)), [[0.0, 1.0], [0.0, 0.0], [2.0, 3.0]]),
    ("TB1", lambda: TB1(estimator_class(lambda c: c), "id", NUMERIC, None),
     NAN_INF, np.where(np.isfinite(NAN_INF), NAN_INF, 0.0)),
    ("TB2", lambda: TB2(estimator_class(lambda a, b: np.array([np.inf, -np.inf, np.nan, 1.0])),
                        "r", ["float64"], [], ["float64"], []),
     np.array([[1.0, 10.0], [2.0, 20.0], [3.0, 30.0], [4.0, 40.0]]),
     [[0.0, 0.0], [0.0, 0.0], [0.0, 0.0], [1.0, 1.0]]),
    ("TB2", lambda: TB2(Diff, "d", ["float64"], [], ["float64"], []),
     np.array([[np.inf, 10.0], [2.0, 20.0]]), [[0.0, 0.0], [-18.0, 18.0]]),
    ("TGen", lambda: TGen(np.divide, "g", 2, [NUMERIC, NUMERIC], [[], []]),
     np.array([[1.0, 0.0], [-1.0, 0.0], [0.0, 0.0], [2.0, 1.0]]),
     [[0.0, 0.0], [0.0, -0.0], [0.0, 0.0], [2.0, 0.5]]),
]


@pytest.mark.parametrize("name, make, X, expected", CLEANED, ids=[c[0] for c in CLEANED])
def test_nan_and_inf_become_zero(name, make, X, expected, capsys):
    kit = KITS[name]
    before = X.copy()
    t = kit.fit(make(), X)
    with np.errstate(all="ignore"):
        out = kit.new(t, X)
    np.testing.assert_array_equal(out, expected)
    assert out.dtype == np.float64
    if not kit.frames:
        assert t.new_column_dtypes_ == [np.dtype("float64")] * out.shape[1]
    np.testing.assert_array_equal(X, before)
    assert capsys.readouterr().out == ""  # nothing left to report


def identity(column):
    return column


def as_read_only(X):
    X.flags.writeable = False
    return X


# How the caller's matrix comes: writeable, read-only, a pandas frame's values,
# or its numbers stored in the other byte order (">f8", ">f4" on a
# little-endian machine), whose columns qualify as the native matrix's do.
SOURCES = {
    "writeable": lambda X: X,
    "read-only": as_read_only,
    "frame values": lambda X: pd.DataFrame(X, columns=["p", "q"]).to_numpy(),
    "float64 in the other byte order": lambda X: X.astype(X.dtype.newbyteorder()),
    "float32 in the other byte order":
        lambda X: X.astype(np.dtype(np.float32).newbyteorder()),
}


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("name", ALL)
def test_a_function_returning_its_input_cleans_a_copy(name, source):
    kit = KITS[name]
    X = SOURCES[source](np.array([[1.0, np.nan], [np.inf, 2.0], [3.0, -np.inf]]))
    before, writeable = X.copy(), X.flags.writeable
    t = kit.fit(kit.returning(identity), X)
    out = kit.transform(t, X)
    new = kit.new(t, X)
    cleaned = np.where(np.isfinite(X), X, 0.0)
    expected = cleaned[:, kit.first_inputs(2)]
    np.testing.assert_array_equal(new, expected)
    np.testing.assert_array_equal(np.asarray(out, dtype=float)[:, 2:], expected)
    np.testing.assert_array_equal(X, before)
    assert X.flags.writeable == writeable


# (transform, builder, caller's matrix, expected new columns): ordinary functions
# and estimators on read-only values.
READ_ONLY = [
    ("TA1", lambda: TA1(np.log, None, NUMERIC, []),
     lambda: as_read_only(pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}).to_numpy()),
     np.log([[1.0, 3.0], [2.0, 4.0]])),
    ("TAM", lambda: TAM(FunctionTransformer(), "same"),
     lambda: as_read_only(np.array([[1.0, np.nan], [np.inf, 2.0]])), [[1.0, 0.0], [0.0, 2.0]]),
    ("TB1", lambda: TB1(estimator_class(lambda c: c), "id", NUMERIC, None),
     lambda: pd.DataFrame({"p": [1.0, np.nan, 3.0], "q": [4.0, 5.0, 6.0]}).to_numpy(),
     [[1.0, 4.0], [0.0, 5.0], [3.0, 6.0]]),
    ("TGen", lambda: TGen(np.add, "g", 2, [NUMERIC, NUMERIC], [[], []]),
     lambda: pd.DataFrame({"a": [1.0, 2.0, np.nan], "b": [3.0, 4.0, 5.0]}).to_numpy(),
     [[4.0, 4.0], [6.0, 6.0], [0.0, 0.0]]),
    ("TA2", lambda: TA2(np.add, "sum", NUMERIC, [], NUMERIC, []),
     lambda: as_read_only(np.array([[1.0, 3.0], [np.nan, 4.0]])), [[4.0], [0.0]]),
    ("TB2", lambda: TB2(Diff, "d", NUMERIC, [], NUMERIC, []),
     lambda: as_read_only(np.array([[1.0, 3.0], [np.nan, 4.0]])), [[-2.0, 2.0], [0.0, 0.0]]),
]


@pytest.mark.parametrize("name, make, source, expected", READ_ONLY, ids=[r[0] for r in READ_ONLY])
def test_read_only_input(name, make, source, expected):
    kit = KITS[name]
    X = source()
    before = X.copy()
    t = kit.fit(make(), X)
    np.testing.assert_allclose(kit.new(t, X), expected)
    np.testing.assert_array_equal(X, before)


# --- user code gets read-only views of the caller's matrix (or copies) ------------------------

READ_ONLY_ERROR = "assignment destination is read-only|output array is read-only"


def matrix3():
    return np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]])


class WritesInFit:
    def fit(self, X):
        X[:] = 0
        return self

    def transform(self, X):
        return X + 1.0


class WritesIntoItsFrames:
    def fit(self, a, b):
        a.iloc[0, 0] = -1.0
        return self

    def transform(self, a, b):
        return a.iloc[:, 0].to_numpy() + 1.0


def ta1(fun, constraints=(), tgraph=None):
    return TA1(fun, "f", NUMERIC, list(constraints), tgraph)


def ta2(fun, constraints=()):
    return TA2(fun, "f", NUMERIC, list(constraints), NUMERIC, [])


def tgen(fun, constraints=()):
    return TGen(fun, "f", 2, [NUMERIC, NUMERIC], [list(constraints), []])


# (what writes, transform, builder, the call that meets the write)
WRITERS = [
    ("TA1 function", "TA1", lambda: ta1(cf.double_in_place), "transform"),
    ("TA1 function, pool path", "TA1",
     lambda: ta1(cf.double_in_place, tgraph=RecordingGraph(multiprocessing=True)), "transform"),
    # A unary ufunc given two columns takes the second as its `out`.
    ("TA2 unary ufunc", "TA2", lambda: ta2(np.negative), "transform"),
    ("TGen function", "TGen", lambda: tgen(cf.double_in_place), "transform"),
    ("TA1 predicate", "TA1", lambda: ta1(np.log, [cf.writes_its_column]), "fit"),
    ("TA2 predicate", "TA2", lambda: ta2(np.add, [cf.writes_its_column]), "fit"),
    ("TGen predicate", "TGen", lambda: tgen(np.add, [cf.writes_its_column]), "fit"),
    ("TB1 predicate", "TB1",
     lambda: TB1(StandardScaler, "s", NUMERIC, [cf.writes_its_column]), "fit"),
    ("TB1 estimator", "TB1", lambda: TB1(WritesInFit, "w", NUMERIC, []), "fit"),
]


@pytest.mark.parametrize("case, name, make, step", WRITERS, ids=[w[0] for w in WRITERS])
def test_a_write_into_a_column_raises_and_leaves_the_matrix(case, name, make, step):
    X = matrix3()
    before = X.tobytes()
    t = make()
    with pytest.raises(ValueError, match=READ_ONLY_ERROR):
        fit3(t, X) if step == "fit" else fit3(t, X).transform(X, n_jobs=2)
    assert X.tobytes() == before
    assert X.flags.writeable  # the caller's own flag is not touched
    assert leftover_pool_workers() == []


def fit3(t, X):
    return t.fit(X, None, ["a", "b", "c"], [X.dtype] * 3)


# TAM hands its estimator a selection of the columns (a copy) and TB2 one-column
# frames of its own: a write there reaches neither the caller's matrix nor frame.
COPY_WRITERS = [
    ("TAM estimator", "TAM", lambda: TAM(WritesInFit(), "w"), False),
    ("TB2 estimator", "TB2", lambda: TB2(WritesIntoItsFrames, "w", NUMERIC, [], NUMERIC, []),
     False),
    ("TB2 estimator, caller frame", "TB2",
     lambda: TB2(WritesIntoItsFrames, "w", NUMERIC, [], NUMERIC, []), True),
]


@pytest.mark.parametrize("case, name, make, as_frame", COPY_WRITERS,
                         ids=[w[0] for w in COPY_WRITERS])
def test_a_write_into_a_copy_leaves_the_caller_data(case, name, make, as_frame):
    kit = KITS[name]
    X = matrix3()
    data = pd.DataFrame(X, columns=["a", "b", "c"]) if as_frame else X
    before = data.copy()
    t = kit.fit(make(), data)
    kit.transform(t, data)
    if as_frame:
        pd.testing.assert_frame_equal(data, before)
    else:
        np.testing.assert_array_equal(data, before)


# (transform, builder, expected new columns of the matrix above)
READERS = [
    ("TA1", lambda: ta1(np.negative), -matrix3()),
    ("TA2", lambda: ta2(np.subtract),
     np.column_stack([matrix3()[:, i] - matrix3()[:, j]
                      for i in range(3) for j in range(3) if i != j])),
    ("TGen", lambda: tgen(np.multiply),
     np.column_stack([matrix3()[:, i] * matrix3()[:, j]
                      for i in range(3) for j in range(3) if i != j])),
]


@pytest.mark.parametrize("case, make, expected", READERS, ids=[r[0] for r in READERS])
def test_functions_that_only_read_give_their_results(case, make, expected):
    X = matrix3()
    out = fit3(make(), X).transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(out, expected)
    assert out.flags.writeable and not np.shares_memory(out, X)


def test_columns_are_views_not_copies():
    X = matrix3()
    seen = []

    def keeps(column):
        seen.append(column)
        return True

    fit3(ta1(np.log, [keeps]), X)
    assert seen and all(np.shares_memory(c, X) and not c.flags.writeable for c in seen)


def test_name_reading_predicates_get_a_series_over_the_read_only_view(monkeypatch):
    X = matrix3()
    before = X.tobytes()
    seen = []

    def is_epoch(column):  # stands in for prandel's, which reads the name
        seen.append(column.name)
        column.iloc[0] = -1.0
        return True

    monkeypatch.setattr(prandel, "is_epoch", is_epoch)
    with pytest.raises(ValueError, match=READ_ONLY_ERROR):
        fit3(ta1(np.negative, [is_epoch]), X)
    assert seen == ["a"] and X.tobytes() == before


def test_tb2_predicates_cannot_write_into_a_caller_frame():
    frame = pd.DataFrame(matrix3(), columns=["a", "b", "c"])
    before = frame.copy()

    def writes(column):
        np.asarray(column)[0] = -1.0
        return True

    with pytest.raises(ValueError, match=READ_ONLY_ERROR):
        TB2(StandardScaler, "s", NUMERIC, [writes], NUMERIC, []).fit(frame)
    pd.testing.assert_frame_equal(frame, before)


# --- object results ------------------------------------------------------------------------

def read_only(a):
    a.setflags(write=False)
    return a


# Results of objects that are all real numbers or None: TB1 and TGen clean them
# as a float64 copy; TA1, TA2 and TAM hand them to the cleaner as they are, whose
# NaN test refuses objects; TB2 cleans its frame of objects, which stays objects.
REAL_OBJECTS = [
    (np.array([1.5, np.nan, np.inf, None], dtype=object), [1.5, 0.0, 0.0, 0.0]),
    (read_only(np.array([2, -np.inf, 3, 4], dtype=object)), [2.0, 0.0, 3.0, 4.0]),
    (pd.Series([1, np.nan, 2.5, True], dtype=object), [1.0, 0.0, 2.5, 1.0]),
]
OBJECT_CLEANING = {"TB1": "floats", "TGen": "floats", "TA1": "TypeError", "TA2": "TypeError",
                   "TAM": "TypeError", "TB2": "objects"}


@pytest.mark.parametrize("result, expected", REAL_OBJECTS, ids=["nan-inf-none", "read-only",
                                                                 "series"])
@pytest.mark.parametrize("name", ALL)
def test_object_results_holding_numbers(name, result, expected):
    kit = KITS[name]
    X = np.ones((4, 2))
    cells = list(np.asarray(result, dtype=object).ravel())
    t = kit.fit(kit.returning(lambda column: result), X)
    kind = OBJECT_CLEANING[name]
    if kind == "TypeError":
        with pytest.raises(TypeError, match="isnan"):
            kit.new(t, X)
    else:
        out = kit.new(t, X)
        assert out.dtype == (np.float64 if kind == "floats" else object)
        np.testing.assert_array_equal(out[:, 0].astype(float), expected)
        if kind == "floats":
            assert t.new_column_dtypes_ == [np.dtype("float64")] * out.shape[1]
    # the function's or estimator's own result is not written: it holds the same cells
    assert all(a is b for a, b in zip(np.asarray(result, dtype=object).ravel(), cells))


def test_object_results_of_two_columns_are_cleaned_as_floats():
    result = np.array([[np.int64(1), np.float32(0.5)], [np.nan, np.bool_(True)],
                       [np.float64(-np.inf), 2], [7, None]], dtype=object)
    for name in ("TB1", "TGen"):
        kit = KITS[name]
        X = np.ones((4, 1)) if name == "TB1" else np.ones((4, 2))
        t = kit.fit(kit.returning(lambda column: result), X)
        cells = list(result.ravel())
        out = kit.new(t, X)
        assert out.dtype == np.float64
        np.testing.assert_array_equal(out[:, :2], [[1.0, 0.5], [0.0, 1.0], [0.0, 2.0], [7.0, 0.0]])
        assert t.new_column_dtypes_ == [np.dtype("float64")] * out.shape[1]
        assert all(a is b for a, b in zip(result.ravel(), cells))


@pytest.mark.parametrize("name", ALL)
def test_object_copies_of_the_input_columns(name):
    kit = KITS[name]
    X = NAN_INF.copy()
    t = kit.fit(kit.returning(lambda column: column.astype(object)), X)
    kind = OBJECT_CLEANING[name]
    if kind == "TypeError":
        with pytest.raises(TypeError, match="isnan"):
            kit.new(t, X)
        return
    out = kit.new(t, X)
    assert out.dtype == (np.float64 if kind == "floats" else object)
    cleaned = np.where(np.isfinite(NAN_INF), NAN_INF, 0.0)
    np.testing.assert_array_equal(out.astype(float), cleaned[:, kit.first_inputs(2)])
    if kind == "floats":
        assert t.new_column_dtypes_ == [np.dtype("float64")] * 2


OTHER_OBJECTS = [
    np.array(["1.5", "2", "3", "4"], dtype=object),  # texts are not converted
    np.array([1.0, "x", 3.0, 4.0], dtype=object),
    np.array([1.0, 2j, 3.0, 4.0], dtype=object),
]


# TB2 is left out: its frame cleaning replaces values and keeps the others as
# they are, so no NaN test runs on them.
@pytest.mark.parametrize("result", OTHER_OBJECTS, ids=["texts", "text among numbers", "complex"])
@pytest.mark.parametrize("name", ["TA1", "TA2", "TAM", "TB1", "TGen"])
def test_object_results_with_other_values_fail_the_nan_test(name, result):
    kit = KITS[name]
    X = np.ones((4, 2))
    t = kit.fit(kit.returning(lambda column: result), X)
    with pytest.raises(TypeError, match="isnan"):
        kit.transform(t, X)


def test_object_columns_reach_the_cleaner_and_fail_as_numpy_does():
    X = np.array([["a", "b"], ["c", "d"]], dtype=object)
    t = TA1(cf.identity, "same", ["object"], []).fit(X, None, ["x", "y"], [X.dtype] * 2)
    with pytest.raises(TypeError):
        t.transform(X)


# --- name clashes -----------------------------------------------------------------------------

class Clash:
    """A proposed name made unique: the name, "-" and one random digit."""

    def __init__(self, proposed):
        self.proposed = proposed

    def __eq__(self, name):
        return re.fullmatch(re.escape(self.proposed) + r"-\d", name) is not None

    def __repr__(self):
        return f"Clash({self.proposed!r})"


# (transform, builder, input names or a frame, expected new names)
CLASHES = [
    ("TA1", lambda: TA1(np.sqrt, None, NUMERIC, []), ["a", "sqrt(a)"],
     [Clash("sqrt(a)"), "sqrt(sqrt(a))"]),
    # new names that clash with one another
    ("TA2", lambda: TA2(np.subtract, "d", NUMERIC, [], NUMERIC, []), ["a", "a"],
     ["d(a__a)", Clash("d(a__a)")]),
    ("TAM", lambda: TAM(PCA(n_components=2), "pca"), ["pca_0", "b", "c", "d"],
     [Clash("pca_0"), "pca_1"]),
    ("TB1", lambda: TB1(MinMaxScaler, "m", NUMERIC, None), ["m(b)", "b"],
     ["m(m(b))", Clash("m(b)")]),
    ("TB2", lambda: TB2(estimator_class(lambda a, b: np.ones(len(a))), "r", ["float64"], [],
                        ["float64"], []), ["x", "r(x__y)"], ["r(x__r(x__y))", "r(r(x__y)__x)"]),
    # only a and b are floats: the text column is an input name, not an input
    ("TB2", lambda: TB2(estimator_class(lambda a, b: np.ones(len(a))), "r", ["float64"], [],
                        ["float64"], []),
     pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0], "r(a__b)": ["s", "t"]}),
     [Clash("r(a__b)"), "r(b__a)"]),
    # names that look generated but are no clash
    ("TGen", lambda: TGen(np.add, "g", 2, [NUMERIC, NUMERIC], [[], []]),
     ["g(c1___c0___)", "c1", "g(c0___c1___)"],
     ["g(g(c1___c0___)___c1___)", "g(g(c1___c0___)___g(c0___c1___)___)",
      "g(c1___g(c1___c0___)___)", "g(c1___g(c0___c1___)___)",
      "g(g(c0___c1___)___g(c1___c0___)___)", "g(g(c0___c1___)___c1___)"]),
]
CONTAINERS = {"list": list, "tuple": tuple, "index": pd.Index}


@pytest.mark.parametrize("container", CONTAINERS)
@pytest.mark.parametrize("name, make, names, expected", CLASHES, ids=[c[0] for c in CLASHES])
def test_name_clashes(name, make, names, expected, container):
    kit = KITS[name]
    if kit.frames and container != "list":
        pytest.skip("TB2 takes its names from the frame's labels")
    if isinstance(names, pd.DataFrame):
        X, names = names, list(names.columns)
    else:
        X = positive(rows=4, columns=len(names))
    names = CONTAINERS[container](names)
    t = kit.fit(make(), X, names)
    generated = kit.new_names(t, X, names)
    assert generated == expected
    assert len(set(generated) | set(names)) == len(generated) + len(set(names))


# --- the graph's cap ---------------------------------------------------------------------------

CAPPED = [name for name in ALL if name != "TAM"]  # TAM never reads its graph: see below
# Whose capped candidates keep the order of the enumeration (TA2 and TGen keep
# the order of the draw).
DRAWN_IN_ORDER = ["TA1", "TB1", "TB2"]


@pytest.mark.parametrize("cap", [None, True, 2.0, "the count", "above the count", 100],
                         ids=repr)
@pytest.mark.parametrize("name", ALL)
def test_caps_that_keep_every_candidate(name, cap):
    kit = KITS[name]
    X = positive(columns=3)
    count = len(kit.full(3))
    cap = {"the count": count, "above the count": count + 4}.get(cap, cap)
    t = kit.fit(kit.plain(tgraph=RecordingGraph(cap)), X)
    assert kit.chosen(t) == kit.full(3)


def plain_ints(candidate):
    return type(candidate) is int or (type(candidate) is tuple and
                                       all(type(i) is int for i in candidate))


@pytest.mark.parametrize("name", CAPPED)
def test_a_cap_below_the_count_draws_distinct_candidates(name):
    kit = KITS[name]
    X = positive(columns=3)
    full = kit.full(3)
    t = kit.plain(tgraph=RecordingGraph(2))
    for _ in range(5):
        chosen = kit.chosen(kit.fit(t, X))
        assert len(chosen) == 2 == len(set(chosen)) and set(chosen) <= set(full)
        if name in DRAWN_IN_ORDER:
            assert chosen == [c for c in full if c in chosen]
        assert all(plain_ints(c) for c in chosen)
        assert len(getattr(t, "tobjects_", chosen)) == 2
        assert np.asarray(kit.new(t, X)).shape[0] == len(X)


@pytest.mark.parametrize("cap, count", [(0, 0), (np.int64(2), 2)], ids=repr)
@pytest.mark.parametrize("name", CAPPED)
def test_caps_of_other_kinds(name, cap, count):
    kit = KITS[name]
    t = kit.fit(kit.plain(tgraph=RecordingGraph(cap)), positive(columns=3))
    assert len(kit.chosen(t)) == count == len(getattr(t, "tobjects_", kit.chosen(t)))


@pytest.mark.parametrize("name", CAPPED)
def test_a_negative_cap_raises(name):
    kit = KITS[name]
    with pytest.raises(ValueError):
        kit.fit(kit.plain(tgraph=RecordingGraph(-1)), positive(columns=3))


@pytest.mark.parametrize("cap", [-1, 0, 1], ids=repr)
def test_tam_never_reads_the_cap(cap):
    kit = KITS["TAM"]
    t = kit.fit(kit.plain(tgraph=RecordingGraph(cap)), positive(columns=3))
    assert t.cands == [(0, 1, 2)]


# --- the process pool gives what the serial path gives ----------------------------------------

def scattered(rows=40, columns=5, seed=7):
    return np.random.default_rng(seed).uniform(1.0, 9.0, (rows, columns))


def categories(rows=40):
    rng = np.random.default_rng(9)
    return np.column_stack([rng.integers(1, 4, rows), rng.normal(size=rows),
                            rng.integers(1, 6, rows)]).astype(float)


# (transform, builder taking the graph, matrix, n_jobs, the graph's switch)
POOLED = [
    ("TA1", lambda g: TA1(np.log, None, NUMERIC,
                          [prandel.is_positive, prandel.is_not_categorical], g), scattered, 2, True),
    ("TA1", lambda g: TA1(np.log, None, NUMERIC,
                          [prandel.is_positive, prandel.is_not_categorical], g), scattered, -1, True),
    ("TA2", lambda g: TA2(np.true_divide, "divide", NUMERIC, [], NUMERIC, [], g),
     lambda: scattered(columns=6), 3, True),
    ("TB1", lambda g: TB1(StandardScaler, "s", NUMERIC, None, g), scattered, 2, True),
    ("TB1", lambda g: TB1(StandardScaler, "s", NUMERIC, None, g), scattered, -1, True),
    ("TB1", lambda g: TB1(OneHotEncoder, "onehot", NUMERIC, [prandel.is_categorical], g),
     categories, 2, 1),
]


@pytest.mark.parametrize("name, make, data, n_jobs, switch", POOLED,
                         ids=[f"{p[0]}-{p[3]}" for p in POOLED])
def test_pool_output_equals_serial_output(name, make, data, n_jobs, switch):
    kit = KITS[name]
    X = data()
    serial = kit.fit(make(None), X)
    pooled = kit.fit(make(RecordingGraph(multiprocessing=switch)), X)
    np.testing.assert_array_equal(pooled.transform(X, n_jobs), serial.transform(X))
    assert pooled.new_column_names_ == serial.new_column_names_
    assert pooled.new_column_as_json_objects_ == serial.new_column_as_json_objects_
    assert leftover_pool_workers() == []  # the pool served one call


@pytest.mark.parametrize("start", ["spawn", "forkserver"])
@pytest.mark.parametrize("name, make, data, n_jobs, switch",
                         [p for p in POOLED if p[0] in ("TA2", "TB1") and p[3] == 2][:2],
                         ids=["TA2", "TB1"])
def test_spawned_workers_receive_the_matrix_once_through_the_initializer(
        name, make, data, n_jobs, switch, start, monkeypatch):
    # Spawned workers (and those forked from a fork server) share no memory
    # with this process: the pool's initializer and its work items must
    # pickle, and the output is the serial one.
    kit = KITS[name]
    X = data()
    serial = kit.fit(make(None), X)
    pooled = kit.fit(make(RecordingGraph(multiprocessing=switch)), X)
    monkeypatch.setattr(varnel, "multiprocessing", multiprocessing.get_context(start))
    np.testing.assert_array_equal(pooled.transform(X, n_jobs), serial.transform(X))
    assert pooled.new_column_names_ == serial.new_column_names_
    assert leftover_pool_workers() == []


def pool_transform(name, work, tgraph):
    """TA1 or TA2 with `work` as its function, or TB1 with an estimator doing `work`."""
    if name == "TA1":
        return TA1(work, "w", NUMERIC, [], tgraph)
    if name == "TA2":
        return TA2(work, "w", NUMERIC, [], NUMERIC, [], tgraph)
    estimator = {cf.worker_pid: cf.WorkerPidEstimator,
                 cf.fail_on_negative: cf.FailOnNegativeEstimator}[work]
    return TB1(estimator, "w", NUMERIC, [], tgraph)


# TA1 takes the pool for the True object only; TA2 and TB1 for any true switch.
SWITCHES = {"TA1": [(True, True), (1, False), (False, False)],
            "TA2": [(True, True), (1, True), ("yes", True), (False, False)],
            "TB1": [(True, True), (1, True), (False, False)]}


@pytest.mark.parametrize("name, switch, pooled",
                         [(n, s, p) for n, cells in SWITCHES.items() for s, p in cells])
def test_which_switch_takes_the_pool(name, switch, pooled):
    X = scattered(rows=8, columns=3)
    t = KITS[name].fit(pool_transform(name, cf.worker_pid, RecordingGraph(multiprocessing=switch)), X)
    pids = set(np.asarray(t.transform(X, n_jobs=2, return_new_cols_only=True)).ravel())
    assert (multiprocessing.current_process().pid not in pids) is pooled
    assert leftover_pool_workers() == []


# A worker's threaded loops take the machine's threads divided by the workers,
# unless the caller set OMP_NUM_THREADS; the caller's own environment is kept.
@pytest.mark.parametrize("caller, n_jobs, expected", [
    (None, 2, max(1, multiprocessing.cpu_count() // 2)),
    (None, -1, 1),
    ("3", 2, 3),
])
def test_pool_workers_share_the_threads(monkeypatch, caller, n_jobs, expected):
    if caller is None:
        monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    else:
        monkeypatch.setenv("OMP_NUM_THREADS", caller)
    X = scattered(rows=8, columns=3)
    t = KITS["TA1"].fit(TA1(cf.worker_threads, "w", NUMERIC, [],
                            RecordingGraph(multiprocessing=True)), X)
    threads = set(np.asarray(t.transform(X, n_jobs=n_jobs, return_new_cols_only=True)).ravel())
    assert threads == {expected}
    assert os.environ.get("OMP_NUM_THREADS") == caller
    assert leftover_pool_workers() == []


def test_the_callers_process_keeps_its_threads(monkeypatch):
    # The pool's initializer called outside a worker leaves the environment alone.
    monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    varnel._PoolWork.keep(cf.worker_threads, np.ones((2, 2)), 1)
    assert "OMP_NUM_THREADS" not in os.environ


@pytest.mark.parametrize("name", WITH_POOL)
def test_a_worker_error_closes_the_pool(name):
    X = np.array([[1.0, -1.0], [2.0, 3.0]])
    t = KITS[name].fit(pool_transform(name, cf.fail_on_negative,
                                      RecordingGraph(multiprocessing=True)), X)
    with pytest.raises(ValueError, match="negative value"):
        t.transform(X, n_jobs=2)
    assert leftover_pool_workers() == []
    assert not hasattr(t, "new_column_names_")


# A forked worker inherits the transform: a closure or a local class runs there
# as in the serial path. A worker of any other start method gets it pickled:
# one that does not pickle raises pickle's error before any worker starts.
@pytest.mark.parametrize("start, runs", [("fork", True), ("spawn", False)])
@pytest.mark.parametrize("name", WITH_POOL)
def test_local_functions_on_the_pool(name, start, runs, monkeypatch):
    offset = 0.5

    class Shifted:
        def fit(self, X):
            return self

        def transform(self, X):
            return X + offset

    def build(tgraph):
        if name == "TB1":
            return TB1(Shifted, "w", NUMERIC, [], tgraph)
        return pool_transform(name, lambda x, *more: x + offset, tgraph)

    X = scattered(rows=8, columns=3)
    serial = KITS[name].fit(build(None), X)
    pooled = KITS[name].fit(build(RecordingGraph(multiprocessing=True)), X)
    monkeypatch.setattr(varnel, "multiprocessing", multiprocessing.get_context(start))
    if runs:
        np.testing.assert_array_equal(pooled.transform(X, n_jobs=2), serial.transform(X))
    else:
        with pytest.raises((pickle.PicklingError, AttributeError), match="pickle"):
            pooled.transform(X, n_jobs=2)
    assert leftover_pool_workers() == []


# The caller's script chooses spawn (as macOS and Windows do by default) or
# forkserver, and the transform's function lives in the script's __main__,
# which such a worker does not have when the script runs under `python -c`:
# the call raises at once, naming the function and the way out, and leaves no
# process behind, while an importable function still runs on the pool. Under
# `python -` a worker cannot even start (it runs the caller's __main__ again
# from its file, "<stdin>"), whatever it would run: every call raises at once.
# The script's own function runs on spawned workers when the script runs as a
# file.
UNLOADABLE_SCRIPT = """
import json, multiprocessing, os, time
import numpy as np
from kestro_libs.taviron.transforms.varnel import TA1, TA2, TB1
from support import column_functions as cf
from support.processes import spawned_children
from support.tgraph import RecordingGraph

def twice(x, *more):
    return x * 2.0

class Twice:
    def fit(self, X):
        return self

    def transform(self, X):
        return X * 2.0

def fitted(work, estimator, X):
    graph = RecordingGraph(multiprocessing=True)
    t = {"TA1": lambda: TA1(work, "w", ["numeric"], [], graph),
         "TA2": lambda: TA2(work, "w", ["numeric"], [], ["numeric"], [], graph),
         "TB1": lambda: TB1(estimator, "w", ["numeric"], [], graph)}[TRANSFORM]()
    return t.fit(X, None, ["a", "b", "c"], [X.dtype] * 3)

if __name__ == "__main__":
    multiprocessing.set_start_method(START)
    X = np.arange(1.0, 13.0).reshape(4, 3)
    report = {"error": None, "importable_error": None}
    started = time.monotonic()
    try:
        fitted(twice, Twice, X).transform(X, n_jobs=2)
    except RuntimeError as error:
        report["error"] = str(error)
    report["seconds"] = time.monotonic() - started
    try:
        pids = fitted(cf.worker_pid, cf.WorkerPidEstimator, X).transform(
            X, n_jobs=2, return_new_cols_only=True)
        report["in_workers"] = os.getpid() not in set(np.asarray(pids).ravel().tolist())
    except RuntimeError as error:
        report["importable_error"] = str(error)
    report["left"] = [p.pid for p in multiprocessing.active_children()] + spawned_children()
    print(json.dumps(report))
"""


def unloadable_script(name, start="spawn"):
    return UNLOADABLE_SCRIPT.replace("TRANSFORM", repr(name)).replace("START", repr(start))


# The transform, its function or class in the script, how the script runs
# and its start method, and the reason the workers give for that function.
STDIN_REASON = ("a worker starts by running the caller's __main__ again from its file, "
                "and python - read it from <stdin>)")
UNLOADABLE_CASES = (
    [(name, runs, how, "spawn", reason)
     for how, reason in [("python -c", "AttributeError: Can't get attribute '{runs}' "),
                         ("python -", STDIN_REASON)]
     for name, runs in [("TA1", "twice"), ("TA2", "twice"), ("TB1", "Twice")]]
    + [("TA1", "twice", "python -", "forkserver", STDIN_REASON)])


@pytest.mark.parametrize("name, runs, how, start, reason", UNLOADABLE_CASES,
                         ids=[f"{c[0]}-{'stdin' if c[2] == 'python -' else 'dash-c'}-{c[3]}"
                              for c in UNLOADABLE_CASES])
def test_spawned_workers_that_cannot_load_the_function_make_the_call_raise(
        name, runs, how, start, reason, general_paths):
    assert name in WITH_POOL
    if general_paths:
        pytest.skip("runs in a fresh interpreter, whose switch is off")
    # A hang fails here, on the timeout, with the script's processes killed.
    # Under python - no worker starts, so the script needs only its imports.
    stdin = how == "python -"
    done = run_script(unloadable_script(name, start), timeout=60 if stdin else 300, stdin=stdin)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.splitlines()[-1])
    message = report["error"]
    assert message is not None, "the call returned"
    assert message.startswith(f"{name}.transform: the pool's worker processes could not load "
                              f"__main__.{runs} (" + reason.format(runs=runs))
    assert f"'{start}' start method" in message
    assert "define it in a module the workers can import" in message
    assert "the __main__ of python -c, python -, an interactive session" in message
    assert "use the 'fork' start method" in message
    assert report["seconds"] < 60
    assert report["left"] == []
    if how == "python -c":
        assert report["importable_error"] is None
        assert report["in_workers"]
    else:
        # No worker of this caller can start, whatever it would run.
        importable = "WorkerPidEstimator" if name == "TB1" else "worker_pid"
        assert report["importable_error"].startswith(
            f"{name}.transform: the pool's worker processes could not load "
            f"support.column_functions.{importable} (" + reason)


def test_a_function_of_a_script_run_as_a_file_runs_on_spawned_workers(tmp_path, general_paths):
    # The workers re-import a script run as a file, so its functions load.
    if general_paths:
        pytest.skip("runs in a fresh interpreter, whose switch is off")
    done = run_script(unloadable_script("TA1"), timeout=300, path=tmp_path / "caller.py")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.splitlines()[-1])
    assert report["error"] is None
    assert report["importable_error"] is None
    assert report["left"] == []
    assert report["in_workers"]


@pytest.mark.parametrize("n_jobs", [0, -2])
@pytest.mark.parametrize("name", WITH_POOL)
def test_the_pool_refuses_impossible_worker_counts(name, n_jobs):
    kit = KITS[name]
    X = positive(columns=3)
    t = kit.fit(kit.plain(tgraph=RecordingGraph(multiprocessing=True)), X)
    with pytest.raises(ValueError):
        t.transform(X, n_jobs=n_jobs)
    assert not hasattr(t, "new_column_names_")


# TAM, TB2 and TGen have no pool: the switch and n_jobs change nothing.
@pytest.mark.parametrize("name", [name for name in ALL if name not in WITH_POOL])
def test_without_a_pool_the_switch_changes_nothing(name):
    kit = KITS[name]
    X = scattered(rows=8, columns=3)
    serial = kit.fit(kit.plain(), X)
    switched = kit.fit(kit.plain(tgraph=RecordingGraph(multiprocessing=True)), X)
    expected = kit.new(serial, X)
    np.testing.assert_array_equal(kit.new(switched, X, n_jobs=2), expected)
    pids = kit.fit(kit.returning(cf.worker_pid, RecordingGraph(multiprocessing=True)), X)
    assert set(kit.new(pids, X, n_jobs=2).ravel()) == {multiprocessing.current_process().pid}


# --- pickle, deepcopy, clone, fit_transform, pipelines -----------------------------------------

# (transform, builder taking the constructor's column metadata, the parameter
# holding the function or estimator)
PICKLED = [
    ("TA1", lambda **meta: TA1(np.log, None, NUMERIC,
                               [prandel.is_positive, prandel.is_not_categorical],
                               RecordingGraph(), **meta), "fun"),
    ("TA2", lambda **meta: TA2(np.multiply, "product", NUMERIC, [], NUMERIC, [], RecordingGraph(),
                               **meta), "fun"),
    ("TAM", lambda **meta: TAM(PCA(n_components=2), "pca", **meta), "tans_class"),
    ("TB1", lambda **meta: TB1(StandardScaler, "s", NUMERIC, None, **meta), "tans_class"),
    ("TB2", lambda **meta: TB2(Diff, "d", ["float64"], [], ["float64"], []), "tans_class"),
    ("TGen", lambda **meta: TGen(StandardScaler, "g", 2, [NUMERIC, NUMERIC], [[], []], **meta),
     "fun"),
]


def assert_same(kit, got, expected):
    if kit.frames:
        pd.testing.assert_frame_equal(got, expected)
    else:
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("name, make, parameter", PICKLED, ids=[p[0] for p in PICKLED])
def test_pickle_deepcopy_and_clone(name, make, parameter):
    kit = KITS[name]
    X = scattered(rows=12, columns=4)
    t = kit.fit(make(), X)
    expected = kit.transform(t, X)
    for other in (pickle.loads(pickle.dumps(t)), copy.deepcopy(t)):
        assert_same(kit, kit.transform(other, X), expected)
        if not kit.frames:
            assert other.new_column_names_ == t.new_column_names_
            assert other.new_column_as_json_objects_ == t.new_column_as_json_objects_
    fresh = sklearn.base.clone(t)
    assert not hasattr(fresh, kit.chosen_attr)
    given, cloned = t.get_params()[parameter], fresh.get_params()[parameter]
    if isinstance(given, sklearn.base.BaseEstimator):  # an estimator instance is cloned
        assert type(cloned) is type(given) and cloned.get_params() == given.get_params()
    else:
        assert cloned is given


@pytest.mark.parametrize("name, make, parameter", PICKLED, ids=[p[0] for p in PICKLED])
def test_fit_transform_and_pipeline(name, make, parameter):
    kit = KITS[name]
    X = scattered(rows=12, columns=4)
    data = kit.data(X)
    meta = {} if kit.frames else {"col_names": default_names(4), "col_dtypes": [X.dtype] * 4}
    expected = make(**meta).fit(data).transform(data)
    assert_same(kit, make(**meta).fit_transform(data), expected)
    assert_same(kit, make_pipeline(make(**meta)).fit_transform(data), expected)


# --- nothing to generate -------------------------------------------------------------------

class GroupMean:
    def fit(self, X):
        return self

    def transform(self, X):
        return X[:, 1]


# (case, transform, builder, matrix); TAM takes every column, so its case is an
# estimator with no output column.
NOTHING = [
    ("TA1 no eligible dtype", "TA1", lambda: TA1(np.log, "log", ["object"], []), 5),
    ("TA2 no column", "TA2", lambda: TA2(np.multiply, "product", NUMERIC, [], NUMERIC, []), 0),
    ("TA2 one column", "TA2", lambda: TA2(np.multiply, "product", NUMERIC, [], NUMERIC, []), 1),
    ("TAM no output column", "TAM", lambda: TAM(FixedOutput(np.empty((6, 0))), "none"), 4),
    ("TB1 no eligible dtype", "TB1", lambda: TB1(StandardScaler, "s", ["bool"], None), 5),
    ("TB2 no eligible dtype", "TB2", lambda: TB2(Diff, "d", ["bool"], [], ["bool"], []), 4),
    ("TGen one column for two positions", "TGen",
     lambda: TGen(GroupMean, "g", 2, [NUMERIC, NUMERIC], [[], []]), 1),
    ("TGen an empty datatype list", "TGen",
     lambda: TGen(GroupMean, "g", 2, [NUMERIC, []], [[], []]), 3),
    ("TGen no column", "TGen", lambda: TGen(GroupMean, "g", 2, [NUMERIC, NUMERIC], [[], []]), 0),
]


@pytest.mark.parametrize("case, name, make, columns", NOTHING, ids=[n[0] for n in NOTHING])
def test_nothing_to_generate(case, name, make, columns):
    kit = KITS[name]
    X = positive(columns=columns)
    t = kit.fit(make(), X)
    if name != "TAM":
        assert kit.chosen(t) == [] and getattr(t, "tobjects_", []) == []
    out = kit.transform(t, X)
    if kit.frames:
        pd.testing.assert_frame_equal(out, kit.data(X))
    elif name == "TAM":
        assert out is not X and np.array_equal(out, X)  # a new matrix, equal to X
    else:
        assert out is X
    only = kit.new(t, X)
    assert only.shape == (len(X), 0)
    if not kit.frames:
        if name != "TAM":
            assert only.dtype == np.float32
        assert t.new_column_names_ == t.new_column_dtypes_ == t.new_column_as_json_objects_ == []


# --- matrices only -------------------------------------------------------------------------

# TB2 is left out: it reads whatever pandas makes a frame of (a one-dimensional
# array is one column), and pandas refuses the rest.
MATRIX_KITS = [name for name in ALL if name != "TB2"]
NOT_MATRICES = {"one dimension": (3,), "three dimensions": (2, 2, 2)}


@pytest.mark.parametrize("shape", NOT_MATRICES.values(), ids=list(NOT_MATRICES))
@pytest.mark.parametrize("name", MATRIX_KITS)
def test_fit_takes_matrices_only(name, shape):
    kit = KITS[name]
    with pytest.raises(ValueError, match=f"^{name}.fit expects a two-dimensional matrix"):
        kit.fit(kit.plain(), np.ones(shape), ["a"] * 3, ["float64"] * 3)


@pytest.mark.parametrize("shape", NOT_MATRICES.values(), ids=list(NOT_MATRICES))
@pytest.mark.parametrize("name", MATRIX_KITS)
def test_transform_takes_matrices_only(name, shape):
    kit = KITS[name]
    t = kit.fit(kit.plain(), positive(columns=3))
    with pytest.raises(ValueError, match=f"^{name}.transform expects a two-dimensional matrix"):
        t.transform(np.ones(shape))


# --- the fast paths give what the general paths give -------------------------------------------

# The transforms whose binary numpy ufunc on a float64 matrix takes a fast path;
# each is fitted once and applied on both paths.
FAST_PATHS = {
    "TA2 merged pairs": lambda: TA2(np.multiply, "product", NUMERIC, [], NUMERIC, []),
    "TA2 ordered pairs": lambda: TA2(np.subtract, "diff", NUMERIC, [], NUMERIC, []),
    "TA2 a call per pair": lambda: TA2(np.arctan2, "w", NUMERIC, [], NUMERIC, []),
    "TGen": lambda: TGen(np.add, "g", 2, [NUMERIC, NUMERIC], [[], []]),
    "TGen one drawn pair": lambda: TGen(np.divide, "g", 2, [NUMERIC, NUMERIC], [[], []],
                                        RecordingGraph(1)),
}
LAYOUTS = {"C": np.ascontiguousarray, "F": np.asfortranarray,
           "strided": lambda X: np.repeat(X, 2, axis=1)[:, ::2]}


def on_path(t, X, only_new, forced):
    varnel._force_general_paths = forced
    out = t.transform(X, return_new_cols_only=only_new)
    return out, (t.new_column_names_, t.new_column_dtypes_, t.new_column_as_json_objects_)


# One row, two rows, several; with two columns TA2's merged pairs give one new
# column, the layout in which X decides the order of the joined matrix alone.
@pytest.mark.parametrize("general_paths", [None], ids=["both paths"])
@pytest.mark.parametrize("only_new", [False, True])
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("rows, columns", [(1, 2), (2, 2), (5, 2), (5, 3)])
@pytest.mark.parametrize("case", FAST_PATHS)
def test_fast_and_general_paths_agree(case, rows, columns, layout, only_new, general_paths,
                                      monkeypatch):
    X = LAYOUTS[layout](scattered(rows, columns) - 5.0)
    X[0, 0] = 0.0  # a division by zero, cleaned to 0
    t = KITS["TA2" if case.startswith("TA2") else "TGen"].fit(FAST_PATHS[case](), X)
    monkeypatch.setattr(varnel, "_force_general_paths", False)
    with np.errstate(all="ignore"):
        fast, fast_columns = on_path(t, X, only_new, False)
        general, general_columns = on_path(t, X, only_new, True)
    assert fast.dtype == general.dtype == np.float64 and fast.shape == general.shape
    assert fast.tobytes() == general.tobytes()  # bit for bit, -0.0 included
    assert (fast.flags.c_contiguous, fast.flags.f_contiguous) == (
        general.flags.c_contiguous, general.flags.f_contiguous)
    assert fast_columns == general_columns
