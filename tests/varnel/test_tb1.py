"""TB1, the per-column estimator transform: eligibility, apply_all, one
estimator per column, result kinds, naming, descriptions. What every
generating transform promises is in test_transform_contract.py."""
import uuid

import numpy as np
import pandas as pd
import pytest
import scipy.sparse
import sklearn.base
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from kestro_libs.taviron.transforms.varnel import TB1
from kestro_libs.utils import prandel
from support.tgraph import RecordingGraph

ROWS = 60


@pytest.fixture
def frame():
    rng = np.random.default_rng(9)
    return pd.DataFrame({
        "a": rng.normal(5.0, 2.0, ROWS),              # continuous
        "colour": rng.integers(0, 3, ROWS),           # int64, categorical
        "b": rng.uniform(0.0, 1.0, ROWS),             # continuous
        "size": rng.integers(1, 5, ROWS),             # int64, categorical
        "f": rng.normal(0.0, 1.0, ROWS).astype(np.float32),
    })


def fit_frame(t, frame, **kwargs):
    X = frame.to_numpy()
    return t.fit(X, None, list(frame.columns), list(frame.dtypes), **kwargs), X


class Returning:
    """Fitted per column; transform returns what `make` builds from the column."""
    make = staticmethod(lambda col: col)

    def fit(self, X):
        self.fitted_on_ = X.copy()

    def transform(self, X):
        return type(self).make(X)


def returning(make):
    return type("Returning", (Returning,), {"make": staticmethod(make)})


# --- construction, eligibility, fit -------------------------------------------------

def test_identity_and_defaults():
    t = TB1(StandardScaler, None, ["numeric"], None)
    assert t.name == "StandardScaler"       # the class's own name
    assert t.feat_constraints == []
    assert t.uid.startswith("TB1-None_") and uuid.UUID(t.uid[len("TB1-None_"):]).version == 4
    assert TB1(StandardScaler(), None, ["numeric"], None).name == "StandardScaler"
    assert list(t.get_params()) == ["tans_class", "name", "datatypes", "feat_constraints",
                                    "tgraph", "apply_all", "col_names", "col_dtypes",
                                    "col_as_json_objects"]
    assert sklearn.base.clone(t).tans_class is StandardScaler


def test_stdscaler_road(frame):
    t = TB1(StandardScaler, "stdscaler", ["numeric"], [prandel.is_not_categorical])
    fitted, X = fit_frame(t, frame)
    assert fitted is t
    assert t.colids_ == [0, 2, 4]
    assert len(t.datatypes) == 17                   # expanded by fit
    out = t.transform(X)
    assert out.shape == (ROWS, 8)
    np.testing.assert_allclose(out[:, 5:].astype(float),
                               StandardScaler().fit_transform(X[:, [0, 2, 4]].astype(float)),
                               rtol=1e-6)
    assert t.new_column_names_ == ["stdscaler(a)", "stdscaler(b)", "stdscaler(f)"]
    d = t.new_column_as_json_objects_[1]
    assert d == {"functionName": "stdscaler", "type": "function",
                 "parameter": [{"featureName": "b", "type": "feature"}]}
    assert d["parameter"][0] is t.col_as_json_objects_[2]


def test_each_estimator_sees_its_column_alone(frame):
    cls = returning(lambda col: col)
    t, X = fit_frame(TB1(cls, "id", ["float64"], None), frame)
    assert [e.fitted_on_.shape for e in t.tobjects_] == [(ROWS, 1), (ROWS, 1)]
    np.testing.assert_array_equal(t.tobjects_[1].fitted_on_[:, 0], frame["b"])


def test_onehot_through_sparse_results(frame):
    t = TB1(OneHotEncoder, "onehot", ["int"], [prandel.is_categorical, prandel.is_positive])
    _, X = fit_frame(t, frame)
    assert t.colids_ == [3]     # colour holds zeros: is_positive rejects it
    out = t.transform(X, return_new_cols_only=True)
    expected = OneHotEncoder().fit_transform(X[:, [3]]).toarray()
    np.testing.assert_array_equal(out, expected)
    k = expected.shape[1]
    assert t.new_column_names_ == [f"onehot_{j}(size)" for j in range(k)]
    assert [d["functionName"] for d in t.new_column_as_json_objects_] == [
        f"onehot_{j}" for j in range(k)]
    assert all(d["parameter"] == [t.col_as_json_objects_[3]] and
               d["parameter"][0] is t.col_as_json_objects_[3]
               for d in t.new_column_as_json_objects_)


def test_onehot_of_every_int_column(frame):
    t = TB1(OneHotEncoder, "onehot", ["int"], [prandel.is_categorical])
    _, X = fit_frame(t, frame)
    out = t.transform(X, return_new_cols_only=True)
    assert out.shape == (ROWS, frame["colour"].nunique() + frame["size"].nunique())


def test_graph_cache_and_call_counts(frame):
    calls = []

    def pred(col):
        calls.append(1)
        return True
    fit_frame(TB1(StandardScaler, "s", ["float64"], [pred]), frame)
    assert len(calls) == 3 * 2      # three scans without a graph
    calls.clear()
    graph = RecordingGraph()
    fit_frame(TB1(StandardScaler, "s", ["float64"], [pred], graph), frame)
    assert len(calls) == 2
    assert graph.cache == {("pred", "a"): True, ("pred", "b"): True}


def test_apply_all_false(frame, capsys):
    t = TB1(StandardScaler, "s", ["bool"], None, apply_all=False)
    one = frame[["colour"]].to_numpy()
    t.fit(one, None, ["colour"], [one.dtype])
    assert t.colids_ == [0] and len(t.datatypes) == 1
    assert t.transform(one).shape == (ROWS, 2)
    # wider and empty matrices are refused at fit with a message
    for X in (frame.to_numpy(), np.empty((ROWS, 0))):
        fresh = TB1(StandardScaler, "s", ["numeric"], None, apply_all=False)
        assert fresh.fit(X, None, list("abcdefg")[:X.shape[1]], [X.dtype] * X.shape[1]) is None
        assert not hasattr(fresh, "colids_")
        assert capsys.readouterr().out == "More columns than 1 provided for apply_all in transform s\n"
    # and at transform, only when apply_all is the False object
    t.new_column_names_ = ["kept"]
    assert t.transform(frame.to_numpy()) is None
    assert "apply_all=False for transform s" in capsys.readouterr().out
    assert t.new_column_names_ == ["kept"]
    t.apply_all = 0                              # not the False object: no guard
    assert t.transform(frame.to_numpy()).shape == (ROWS, 6)


N = 5
COL = np.arange(1.0, N + 1)


@pytest.mark.parametrize("make, width", [
    (lambda c: c, 1),
    (lambda c: c[:, 0], 1),
    (lambda c: pd.Series(c[:, 0]), 1),
    (lambda c: pd.DataFrame({"x": c[:, 0], "y": -c[:, 0]}), 2),
    (lambda c: np.hstack([c, 2 * c, 3 * c]), 3),
    (lambda c: scipy.sparse.csr_matrix(np.hstack([c, 0 * c, c]))  , 3),
    (lambda c: np.empty((len(c), 0)), 0),
    (lambda c: (pd.Series(c[:, 0]), pd.Series(2 * c[:, 0]), pd.Series(3 * c[:, 0])), 3),
    (lambda c: (c[:, 0], np.hstack([c, c])), 3),
])
def test_result_kinds(make, width):
    X = np.column_stack([COL, 10 * COL])
    t = TB1(returning(make), "r", ["numeric"], None).fit(X, None, ["u", "v"], [X.dtype] * 2)
    out = t.transform(X, return_new_cols_only=True)
    assert out.shape == (N, 2 * width)
    if width == 1:
        assert t.new_column_names_ == ["r(u)", "r(v)"]
    elif width:
        assert t.new_column_names_[:width] == [f"r_{j}(u)" for j in range(width)]
    assert len(t.new_column_dtypes_) == len(t.new_column_as_json_objects_) == 2 * width
    if width:
        np.testing.assert_array_equal(out[:, 0], COL)


def test_helpers_and_errors(frame):
    t = TB1(StandardScaler, "s", ["float64"], None)
    X = frame.to_numpy()
    assert t.get_candidates(X, list(frame.columns), list(frame.dtypes)) == [0, 2]
    assert t.get_candidates_space_descriptor(X, list(frame.columns),
                                             list(frame.dtypes)).get_size() == 2
    assert t.namestr(1, {"a": 1, "b": 2}) == ["a"]
    with pytest.raises(AttributeError):
        t.transform(X)
    with pytest.raises(TypeError):
        t.fit(X)                # no metadata at all
