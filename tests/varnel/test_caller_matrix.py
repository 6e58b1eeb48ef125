"""The caller's matrix stays untouched by the functions, predicates and
estimators the generating transforms hand its columns to: they get read-only
views of it (the same memory, no copy), so a write into one raises numpy's
read-only error and the matrix keeps every byte."""
import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import StandardScaler

from kestro_libs.taviron.transforms.varnel import TA1, TA2, TB1, TB2, TGen
from kestro_libs.utils import prandel
from support import column_functions as cf
from support.processes import leftover_pool_workers
from support.tgraph import RecordingGraph

READ_ONLY = "assignment destination is read-only|output array is read-only"


def matrix():
    return np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]])


def fit(t, X):
    return t.fit(X, None, ["a", "b", "c"], [X.dtype] * 3)


class WritesInFit:
    def fit(self, X):
        X[:] = 0
        return self

    def transform(self, X):
        return X + 1.0


def ta1(fun, constraints=(), tgraph=None):
    return TA1(fun, "f", ["numeric"], list(constraints), tgraph)


def ta2(fun, constraints=()):
    return TA2(fun, "f", ["numeric"], list(constraints), ["numeric"], [])


def tgen(fun, constraints=()):
    return TGen(fun, "f", 2, [["numeric"], ["numeric"]], [list(constraints), []])


# (what writes, transform, the call that meets the write)
WRITERS = [
    ("TA1 function", lambda: ta1(cf.double_in_place), "transform"),
    ("TA1 function, pool path",
     lambda: ta1(cf.double_in_place, tgraph=RecordingGraph(multiprocessing=True)), "transform"),
    # A unary ufunc given two columns takes the second as its `out`.
    ("TA2 unary ufunc", lambda: ta2(np.negative), "transform"),
    ("TGen function", lambda: tgen(cf.double_in_place), "transform"),
    ("TA1 predicate", lambda: ta1(np.log, [cf.writes_its_column]), "fit"),
    ("TA2 predicate", lambda: ta2(np.add, [cf.writes_its_column]), "fit"),
    ("TGen predicate", lambda: tgen(np.add, [cf.writes_its_column]), "fit"),
    ("TB1 predicate", lambda: TB1(StandardScaler, "s", ["numeric"], [cf.writes_its_column]), "fit"),
    ("TB1 estimator", lambda: TB1(WritesInFit, "w", ["numeric"], []), "fit"),
]


@pytest.mark.parametrize("case, make, step", WRITERS, ids=[w[0] for w in WRITERS])
def test_a_write_into_a_column_raises_and_leaves_the_matrix(case, make, step):
    X = matrix()
    before = X.tobytes()
    t = make()
    with pytest.raises(ValueError, match=READ_ONLY):
        fit(t, X) if step == "fit" else fit(t, X).transform(X, n_jobs=2)
    assert X.tobytes() == before
    assert X.flags.writeable  # the caller's own flag is not touched
    assert leftover_pool_workers() == []


# (transform, expected new columns of the matrix above)
READERS = [
    ("TA1", lambda: ta1(np.negative), -matrix()),
    ("TA2", lambda: ta2(np.subtract),
     np.column_stack([matrix()[:, i] - matrix()[:, j]
                      for i in range(3) for j in range(3) if i != j])),
    ("TGen", lambda: tgen(np.multiply),
     np.column_stack([matrix()[:, i] * matrix()[:, j]
                      for i in range(3) for j in range(3) if i != j])),
]


@pytest.mark.parametrize("case, make, expected", READERS, ids=[r[0] for r in READERS])
def test_functions_that_only_read_give_their_results(case, make, expected):
    X = matrix()
    out = fit(make(), X).transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(out, expected)
    assert out.flags.writeable and not np.shares_memory(out, X)


def test_columns_are_views_not_copies():
    X = matrix()
    seen = []

    def keeps(column):
        seen.append(column)
        return True

    fit(ta1(np.log, [keeps]), X)
    assert seen and all(np.shares_memory(c, X) and not c.flags.writeable for c in seen)


def test_name_reading_predicates_get_a_series_over_the_read_only_view(monkeypatch):
    X = matrix()
    before = X.tobytes()
    seen = []

    def is_epoch(column):  # stands in for prandel's, which reads the name
        seen.append(column.name)
        column.iloc[0] = -1.0
        return True

    monkeypatch.setattr(prandel, "is_epoch", is_epoch)
    with pytest.raises(ValueError, match=READ_ONLY):
        fit(ta1(np.negative, [is_epoch]), X)
    assert seen == ["a"] and X.tobytes() == before


def test_tb2_predicates_cannot_write_into_a_caller_frame():
    frame = pd.DataFrame(matrix(), columns=["a", "b", "c"])
    before = frame.copy()

    def writes(column):
        np.asarray(column)[0] = -1.0
        return True

    with pytest.raises(ValueError, match=READ_ONLY):
        TB2(StandardScaler, "s", ["numeric"], [writes], ["numeric"], []).fit(frame)
    pd.testing.assert_frame_equal(frame, before)
