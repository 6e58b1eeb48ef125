"""TA2, the binary function transform: pairs of eligible columns, the merge
of commutative names, the cap, serial and pool paths, naming and
descriptions."""
import inspect
import itertools
import multiprocessing
import pickle

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms.varnel import TA2, DataUtils
from kestro_libs.utils import prandel
from support import column_functions as cf
from support.processes import leftover_pool_workers
from support.tgraph import RecordingGraph


def matrix(columns=3, rows=50, seed=3):
    rng = np.random.default_rng(seed)
    return rng.uniform(1.0, 9.0, (rows, columns))


def fitted(fun, name, X, names=None, dt1=("numeric",), fc1=(), dt2=("numeric",), fc2=(),
           tgraph=None, **kwargs):
    names = names or [f"x{j}" for j in range(X.shape[1])]
    t = TA2(fun, name, list(dt1), list(fc1), list(dt2), list(fc2), tgraph, **kwargs)
    return t.fit(X, None, names, [X.dtype] * X.shape[1])


# --- pairs --------------------------------------------------------------------------

@pytest.mark.parametrize("fun, name, pairs", [
    (np.subtract, "diff", [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]),
    (np.true_divide, "divide", [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]),
    (np.multiply, "product", [(0, 1), (0, 2), (1, 2)]),
    (np.add, "sum", [(0, 1), (0, 2), (1, 2)]),
    (np.fmin, "min", [(0, 1), (0, 2), (1, 2)]),
    (np.fmax, "max", [(0, 1), (0, 2), (1, 2)]),
])
def test_pairs_and_values(fun, name, pairs):
    X = matrix()
    t = fitted(fun, name, X)
    assert t.colid_pairs_ == pairs
    out = t.transform(X)
    expected = np.column_stack([fun(X[:, a], X[:, b]) for a, b in pairs])
    np.testing.assert_array_equal(out, np.column_stack([X, expected]))
    assert t.new_column_names_ == [f"{name}(x{a}__x{b})" for a, b in pairs]
    assert t.new_column_dtypes_ == [np.dtype("float64")] * len(pairs)
    for (a, b), d in zip(pairs, t.new_column_as_json_objects_):
        assert list(d) == ["functionName", "type", "parameter"]
        assert d["functionName"] == name and d["type"] == "function"
        assert d["parameter"][0] is t.col_as_json_objects_[a]
        assert d["parameter"][1] is t.col_as_json_objects_[b]


def test_a_pair_eligible_only_reversed_is_merged_in_ascending_order():
    X = matrix()
    names = ["x0", "x1", "x2"]
    first = lambda c: bool(c.min() > 5)  # noqa: E731
    first.__name__ = "first"
    X[:, 2] += 10.0  # only column 2 qualifies for argument 1
    t = fitted(np.subtract, "product", X, names, fc1=[first], dt2=["numeric"])
    assert t.colid_pairs_ == [(0, 2), (1, 2)]
    np.testing.assert_array_equal(t.transform(X, return_new_cols_only=True)[:, 0],
                                  X[:, 0] - X[:, 2])  # column 0 comes first


def test_separate_datatypes_and_predicates_per_argument():
    frame = pd.DataFrame({"i": [1, 2, 3], "f": [1.5, 2.5, 3.5], "g": [0.5, -1.0, 2.0]})
    X = frame.to_numpy()
    t = TA2(np.multiply, "diff", ["int64"], [], ["float"], [prandel.is_positive])
    t.fit(X, None, list(frame.columns), list(frame.dtypes))
    assert t.colid_pairs_ == [(0, 1)]
    assert len(t.datatypes1) == 1 and len(t.datatypes2) == 3
    t.fit(X, None, list(frame.columns), list(frame.dtypes))
    assert t.datatypes2 == DataUtils.FloatDataTypes()  # expansion is stable


@pytest.mark.parametrize("columns", [0, 1])
def test_fewer_than_two_columns(columns):
    X = matrix(columns)
    t = fitted(np.multiply, "product", X)
    assert t.colid_pairs_ == []
    assert t.transform(X) is X
    assert t.transform(X, return_new_cols_only=True).shape == (50, 0)
    assert t.new_column_names_ == [] == t.new_column_as_json_objects_


def test_numpy_false_does_not_reject_and_false_object_does():
    X = matrix(2)
    assert fitted(np.add, "diff", X, fc1=[cf.numpy_false]).colid_pairs_ == [(0, 1), (1, 0)]
    assert fitted(np.add, "diff", X, fc2=[cf.false_answer]).colid_pairs_ == []


def test_division_nan_and_inf_become_zero():
    X = np.array([[1.0, 0.0], [0.0, 0.0], [-1.0, 0.0], [4.0, 2.0]])
    t = fitted(np.true_divide, "divide", X)
    with np.errstate(all="ignore"):
        out = t.transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(out, [[0.0, 0.0], [0.0, 0.0], [0.0, -0.0], [2.0, 0.5]])


# --- cap ----------------------------------------------------------------------------

def test_cap_draws_ordered_pairs_from_the_descriptor():
    X = matrix()
    every = set(itertools.permutations(range(3), 2))
    seen = set()
    for _ in range(30):
        t = fitted(np.multiply, "product", X, tgraph=RecordingGraph(2))
        assert len(t.colid_pairs_) == 2 and set(t.colid_pairs_) <= every
        seen |= set(t.colid_pairs_)
    assert any(b < a for a, b in seen)  # no merge under a cap


@pytest.mark.parametrize("cap", [6, 100, 2.0])
def test_caps_that_keep_the_full_enumeration(cap):
    t = fitted(np.multiply, "product", matrix(), tgraph=RecordingGraph(cap))
    assert t.colid_pairs_ == [(0, 1), (0, 2), (1, 2)]


# --- graph --------------------------------------------------------------------------

def test_argument_two_is_answered_from_the_cache():
    X = matrix(4)
    graph = RecordingGraph()
    calls = []

    def positive(c):
        calls.append(1)
        return True

    fitted(np.subtract, "diff", X, fc1=[positive], fc2=[positive], tgraph=graph)
    assert len(calls) == 4  # once per column name
    assert len(graph.calls) > 4


# --- naming -------------------------------------------------------------------------

def test_name_none_and_clashes():
    X = matrix(2)
    t = fitted(np.multiply, None, X, names=["a", "multiply(a__b)"])
    assert t.name == "multiply" and t.uid.startswith("TA2-None_")
    t.transform(X)
    assert t.new_column_names_[0] == "multiply(a__multiply(a__b))"
    clash = t.new_column_names_[1]
    assert clash == "multiply(multiply(a__b)__a)"
    t2 = fitted(np.subtract, "d", X, names=["a", "a"])
    t2.transform(X)
    assert t2.new_column_names_[0] == "d(a__a)"
    assert t2.new_column_names_[1].startswith("d(a__a)-")


def test_name_that_is_not_text_fails_at_naming():
    X = matrix(2)
    t = fitted(np.add, 7, X)
    with pytest.raises(TypeError):
        t.transform(X)


# --- bad input ---------------------------------------------------------------------

def test_guard_on_argument_one_prints_names_and_column(capsys):
    X = np.arange(4.0).reshape(2, 2)
    t = TA2(np.add, "sum", ["numeric"], [], ["numeric"], [])
    with pytest.raises(IndexError):
        t.fit(X, None, ["a", "b"], [X.dtype])
    assert capsys.readouterr().out == "['a', 'b']\n[1. 3.]\n"


def test_transform_before_fit_and_function_errors():
    X = np.array([[1.0, -1.0], [2.0, 3.0]])
    with pytest.raises(AttributeError):
        TA2(np.add, "sum", ["numeric"], [], ["numeric"], []).transform(X)
    t = fitted(cf.fail_on_negative, "f", X)
    with pytest.raises(ValueError, match="negative"):
        t.transform(X)


def test_mixed_object_matrix():
    frame = pd.DataFrame({"a": [1.0, 2.0], "s": ["u", "v"], "b": [3, 4]})
    X = frame.to_numpy()
    t = TA2(np.multiply, "product", ["numeric"], [], ["numeric"], [])
    t.fit(X, None, list(frame.columns), list(frame.dtypes))
    assert t.colid_pairs_ == [(0, 2)]
    out = t.transform(X, return_new_cols_only=True)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out[:, 0], [3.0, 8.0])


def test_identity_like_function_never_writes_the_caller_matrix():
    X = np.array([[np.nan, 1.0], [2.0, np.inf]])
    before = X.copy()
    pick_first = np.fmax  # returns new memory; the cleaning below stays private anyway
    t = fitted(pick_first, "max", X)
    t.transform(X)
    np.testing.assert_array_equal(X, before)


# --- pool ---------------------------------------------------------------------------

@pytest.mark.parametrize("switch", [True, 1, "yes"])
def test_any_true_switch_takes_the_pool(switch):
    X = matrix()
    t = fitted(cf.worker_pid, "pid", X, tgraph=RecordingGraph(multiprocessing=switch))
    pids = set(t.transform(X, n_jobs=2, return_new_cols_only=True).ravel())
    assert multiprocessing.current_process().pid not in pids
    assert leftover_pool_workers() == []


def test_pool_output_matches_serial_in_order():
    X = matrix(6)
    serial = fitted(np.true_divide, "divide", X)
    pooled = fitted(np.true_divide, "divide", X, tgraph=RecordingGraph(multiprocessing=True))
    np.testing.assert_array_equal(pooled.transform(X, n_jobs=3), serial.transform(X))
    assert pooled.new_column_names_ == serial.new_column_names_


def test_pickled_transform_gives_identical_output():
    X = matrix(4)
    t = fitted(np.multiply, "product", X, tgraph=RecordingGraph())
    expected = t.transform(X)
    loaded = pickle.loads(pickle.dumps(t))
    np.testing.assert_array_equal(loaded.transform(X), expected)
    assert loaded.new_column_as_json_objects_ == t.new_column_as_json_objects_


def test_signature_and_attributes():
    assert str(inspect.signature(TA2.__init__)) == (
        "(self, fun, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2, "
        "tgraph=None, apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)")
    assert str(inspect.signature(TA2.exec_tr)) == "(self, i, df_)"
    t = TA2(np.add, "sum", ["numeric"], None, ["numeric"], None)
    assert t.feat_constraints1 == [] and t.feat_constraints2 == []
    assert t._datatypes_converted is False
    assert list(vars(t))[:5] == ["col_names", "col_dtypes", "col_as_json_objects", "apply_all",
                                 "fun"]


@pytest.mark.parametrize("n_jobs", [0, -2])
def test_pool_refuses_impossible_worker_counts(n_jobs):
    X = matrix()
    t = fitted(np.add, "sum", X, tgraph=RecordingGraph(multiprocessing=True))
    with pytest.raises(ValueError):
        t.transform(X, n_jobs=n_jobs)
    assert not hasattr(t, "new_column_names_")
