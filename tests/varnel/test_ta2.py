"""TA2, the binary function transform: pairs of eligible columns, the merge
of commutative names (and none under a cap), predicates per argument,
naming and descriptions. What every generating transform promises is in
test_transform_contract.py."""
import itertools

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms.varnel import TA2, DataUtils
from kestro_libs.utils import prandel
from support import column_functions as cf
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

def test_name_none_and_names_that_look_generated():
    X = matrix(2)
    t = fitted(np.multiply, None, X, names=["a", "multiply(a__b)"])
    assert t.name == "multiply" and t.uid.startswith("TA2-None_")
    t.transform(X)
    assert t.new_column_names_[0] == "multiply(a__multiply(a__b))"
    assert t.new_column_names_[1] == "multiply(multiply(a__b)__a)"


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


def test_attributes():
    t = TA2(np.add, "sum", ["numeric"], None, ["numeric"], None)
    assert t.feat_constraints1 == [] and t.feat_constraints2 == []
    assert t._datatypes_converted is False
    assert list(vars(t))[:5] == ["col_names", "col_dtypes", "col_as_json_objects", "apply_all",
                                 "fun"]

