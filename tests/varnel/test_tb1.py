"""TB1, the per-column estimator transform: eligibility, the cap, apply_all,
one estimator per column, result kinds, naming, descriptions, the pool path."""
import copy
import multiprocessing
import pickle
import uuid

import numpy as np
import pandas as pd
import pytest
import scipy.sparse
import sklearn.base
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import MinMaxScaler, OneHotEncoder, StandardScaler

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


@pytest.mark.parametrize("answer, kept", [
    (False, []), (np.False_, [0, 2]), (0, [0, 2]), (None, [0, 2])])
def test_only_the_false_object_rejects(frame, answer, kept):
    calls = []

    def first(col):
        calls.append(1)
        return answer

    def second(col):
        calls.append(2)
        return True
    t, _ = fit_frame(TB1(StandardScaler, "s", ["float64"], [first, second]), frame)
    assert t.colids_ == kept
    if answer is False:
        assert 2 not in calls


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


def test_cap(frame):
    t = TB1(StandardScaler, "s", ["numeric"], None, RecordingGraph(max_feature_generate_one_node=2))
    for _ in range(5):
        fit_frame(t, frame)
        assert len(t.colids_) == 2 == len(t.tobjects_)
        assert t.colids_ == sorted(t.colids_) and set(t.colids_) <= set(range(5))
        assert all(type(c) is int for c in t.colids_)
    t.transform(frame.to_numpy())


@pytest.mark.parametrize("cap, count", [(5, 5), (9, 5), (2.0, 5), (True, 5), (0, 0),
                                        (np.int64(3), 3)])
def test_cap_values(frame, cap, count):
    t = TB1(StandardScaler, "s", ["numeric"], None,
            RecordingGraph(max_feature_generate_one_node=cap))
    fit_frame(t, frame)
    assert len(t.colids_) == count


def test_no_eligible_column(frame):
    t, X = fit_frame(TB1(StandardScaler, "s", ["bool"], None), frame)
    assert t.colids_ == [] and t.tobjects_ == []
    assert t.transform(X) is X
    empty = t.transform(X, return_new_cols_only=True)
    assert empty.shape == (ROWS, 0) and empty.dtype == np.float32
    assert t.new_column_names_ == []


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


def test_nan_and_inf_become_zero_in_a_private_copy():
    X = np.column_stack([[1.0, np.nan, np.inf, -np.inf], [1.0, 2.0, 3.0, 4.0]])
    before = X.copy()
    t = TB1(returning(lambda c: c), "id", ["numeric"], None)
    t.fit(X, None, ["p", "q"], [X.dtype] * 2)
    out = t.transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(out[:, 0], [1.0, 0.0, 0.0, 0.0])
    np.testing.assert_array_equal(X, before)
    assert t.new_column_dtypes_ == [np.dtype("float64")] * 2


def test_read_only_input_from_pandas():
    frame = pd.DataFrame({"p": [1.0, np.nan, 3.0], "q": [4.0, 5.0, 6.0]})
    X = frame.to_numpy()
    t = TB1(returning(lambda c: c), "id", ["numeric"], None)
    t.fit(X, None, ["p", "q"], list(frame.dtypes))
    np.testing.assert_array_equal(t.transform(X, return_new_cols_only=True)[:, 0], [1, 0, 3])


def test_clash_with_an_input_name():
    X = np.ones((3, 2))
    t = TB1(MinMaxScaler, "m", ["numeric"], None).fit(X, None, ["m(b)", "b"], [X.dtype] * 2)
    t.transform(X)
    first, second = t.new_column_names_
    assert first == "m(m(b))"
    assert second.startswith("m(b)-") and second[5:].isdigit() and len(second) == 6


def test_pool_output_equals_serial_output(frame):
    X = frame.to_numpy()
    serial = TB1(StandardScaler, "s", ["numeric"], None).fit(X, None, list(frame.columns),
                                                             list(frame.dtypes))
    expected = serial.transform(X)
    for n_jobs in (2, -1):
        pooled = TB1(StandardScaler, "s", ["numeric"], None,
                     RecordingGraph(multiprocessing=True)).fit(X, None, list(frame.columns),
                                                               list(frame.dtypes))
        np.testing.assert_array_equal(pooled.transform(X, n_jobs=n_jobs), expected)
        assert pooled.new_column_names_ == serial.new_column_names_
        assert pooled.new_column_as_json_objects_ == serial.new_column_as_json_objects_
        assert multiprocessing.active_children() == []      # the pool served one call


def test_pool_with_onehot(frame):
    X = frame.to_numpy()
    args = (OneHotEncoder, "onehot", ["int"], [prandel.is_categorical])
    serial = TB1(*args).fit(X, None, list(frame.columns), list(frame.dtypes))
    pooled = TB1(*args, RecordingGraph(multiprocessing=1)).fit(X, None, list(frame.columns),
                                                               list(frame.dtypes))
    np.testing.assert_array_equal(pooled.transform(X, 2), serial.transform(X))


def test_pickle_deepcopy_and_pipeline(frame):
    X = frame.to_numpy().astype(float)
    t = TB1(StandardScaler, "s", ["numeric"], None, col_names=list(frame.columns),
            col_dtypes=[X.dtype] * 5)
    expected = t.fit(X).transform(X)
    for other in (pickle.loads(pickle.dumps(t)), copy.deepcopy(t)):
        np.testing.assert_array_equal(other.transform(X), expected)
    np.testing.assert_array_equal(t.fit_transform(X), expected)
    pipe = make_pipeline(TB1(StandardScaler, "s", ["numeric"], None,
                             col_names=list(frame.columns), col_dtypes=[X.dtype] * 5))
    np.testing.assert_array_equal(pipe.fit_transform(X), expected)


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
    with pytest.raises(ValueError, match="two-dimensional"):
        t.fit(np.ones(3), None, ["a"], ["float64"])
