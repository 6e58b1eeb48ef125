"""TA1, the unary function transform: eligibility through dtypes and
predicates with the graph's cache, apply_all, naming and column
descriptions, columns that need a name. What every generating transform
promises is in test_transform_contract.py."""
import uuid

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import varnel, zorvel
from kestro_libs.taviron.transforms.varnel import TA1
from kestro_libs.utils import prandel
from support import column_functions as cf
from support.tgraph import RecordingGraph

ROWS = 200


@pytest.fixture
def frame():
    rng = np.random.default_rng(7)
    return pd.DataFrame({
        "a": rng.uniform(1.0, 5.0, ROWS),          # positive, not categorical
        "b": rng.normal(0.0, 1.0, ROWS),           # has negatives
        "c": rng.integers(1, 10**6, ROWS),         # int64, positive
        "d": rng.integers(1, 4, ROWS).astype(float),  # categorical
        "e": rng.uniform(0.5, 2.0, ROWS).astype(np.float32),
    })


def fit_frame(transform, frame, **kwargs):
    X = frame.to_numpy()
    return transform.fit(X, None, list(frame.columns), list(frame.dtypes), **kwargs), X


def log_transform(tgraph=None, **kwargs):
    return TA1(np.log, None, ["numeric"], [prandel.is_positive, prandel.is_not_categorical],
               tgraph, **kwargs)


# --- the road of a request ------------------------------------------------------

def test_log_end_to_end(frame):
    graph = RecordingGraph()
    t = log_transform(graph)
    assert t.name == "log"
    assert t.uid.startswith("TA1-log_") and uuid.UUID(t.uid[len("TA1-log_"):]).version == 4
    assert t.long_name == t.uid
    X = frame.to_numpy()
    assert t.fit(X, None, list(frame.columns), list(frame.dtypes)) is t
    assert t.colids_ == [0, 2, 4]
    out = t.transform(X)
    assert out.shape == (ROWS, 8)
    np.testing.assert_array_equal(out[:, :5], X)
    np.testing.assert_allclose(out[:, 5:], np.log(X[:, [0, 2, 4]]))
    assert t.new_column_names_ == ["log(a)", "log(c)", "log(e)"]
    assert t.new_column_dtypes_ == [np.dtype("float64")] * 3
    first = t.new_column_as_json_objects_[0]
    assert list(first) == ["functionName", "type", "parameter"]
    assert first == {"functionName": "log", "type": "function",
                     "parameter": [{"featureName": "a", "type": "feature"}]}
    assert first["parameter"][0] is t.col_as_json_objects_[0]
    only = t.transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(only, out[:, 5:])


def test_float32_column_keeps_its_dtype_when_alone(frame):
    t, X = fit_frame(TA1(np.log, "log", ["float32"], []), frame.astype({"e": np.float32}))
    # X of a mixed float frame is float64; the recorded dtype decides eligibility.
    assert t.colids_ == [4]
    assert t.transform(X).shape == (ROWS, 6)


def test_all_nan_column_gives_zeros_and_is_not_positive():
    X = np.full((5, 1), np.nan)
    t = log_transform().fit(X, None, ["n"], [X.dtype])
    assert t.colids_ == []  # is_positive answers False on a NaN minimum
    t = TA1(np.log, None, ["numeric"], []).fit(X, None, ["n"], [X.dtype])
    np.testing.assert_array_equal(t.transform(X, return_new_cols_only=True), np.zeros((5, 1)))


# --- eligibility and the graph ---------------------------------------------------

def test_dtype_mismatch_calls_no_predicate_and_no_graph(frame):
    graph = RecordingGraph()
    p = cf.Counting(True)
    t, _ = fit_frame(TA1(np.log, "log", ["int64"], [p], graph), frame)
    assert t.colids_ == [2]
    assert {call[2] for call in graph.calls} == {"c"}
    assert len(p.seen) == 1  # evaluated once, then answered from the cache


def test_cache_protocol_calls_in_order():
    X = np.ones((4, 1))
    graph = RecordingGraph()
    first, second = cf.Counting(True, "first"), cf.Counting(False, "second")
    TA1(np.log, "log", ["numeric"], [first, second], graph).fit(X, None, ["x"], [X.dtype])
    assert graph.calls[:4] == [
        ("fcache_contains_key", "first", "x"), ("add_to_fc_cache", "first", "x", True),
        ("fcache_contains_key", "second", "x"), ("add_to_fc_cache", "second", "x", False),
    ]
    # The two later passes read the cache.
    assert graph.calls[4:6] == [("fcache_contains_key", "first", "x"),
                                ("does_col_satisfy_fc", "first", "x")]
    assert len(first.seen) == len(second.seen) == 1


def test_without_graph_each_pass_asks_each_predicate_once(frame):
    p = cf.Counting(True)
    fit_frame(TA1(np.log, "log", ["numeric"], [p]), frame)
    assert len(p.seen) == 3 * 5  # descriptor, enumeration, its own descriptor


def test_graph_that_never_hits_records_every_evaluation(frame):
    class Forgetful(RecordingGraph):
        def fcache_contains_key(self, fc_name, col_name):
            super().fcache_contains_key(fc_name, col_name)
            return False

    graph, p = Forgetful(), cf.Counting(True)
    fit_frame(TA1(np.log, "log", ["numeric"], [p], graph), frame)
    adds = [c for c in graph.calls if c[0] == "add_to_fc_cache"]
    assert len(adds) == len(p.seen) == 15


def test_same_named_columns_share_cached_answers():
    X = np.column_stack([np.arange(1.0, 6.0), -np.arange(1.0, 6.0)])
    graph = RecordingGraph()
    t = TA1(np.log, "log", ["numeric"], [prandel.is_positive], graph)
    t.fit(X, None, ["same", "same"], [X.dtype] * 2)
    assert t.colids_ == [0, 1]  # the second column got the first one's answer
    assert [c for c in graph.calls if c[0] == "add_to_fc_cache"] == [
        ("add_to_fc_cache", "is_positive", "same", True)]
    with np.errstate(invalid="ignore"):
        out = t.transform(X)
    assert t.new_column_names_[0] == "log(same)"
    assert t.new_column_names_[1].startswith("log(same)-")
    assert t.new_column_names_[0] != t.new_column_names_[1]
    assert out.shape == (5, 4)


def test_inconsistent_graph_fails_the_enumeration_check():
    class Flaky(RecordingGraph):
        answers = iter([True, True, False])  # the enumeration and its check disagree

        def fcache_contains_key(self, fc_name, col_name):
            return True

        def does_col_satisfy_fc(self, fc_name, col_name):
            return next(self.answers)

    X = np.ones((3, 1))
    with pytest.raises(AssertionError):
        TA1(np.log, "log", ["numeric"], [prandel.is_positive], Flaky()).fit(
            X, None, ["x"], [X.dtype])


# --- apply_all ---------------------------------------------------------------------

def test_apply_all_false(frame, capsys):
    t = TA1(np.log, "log", ["float64"], [false_predicate], apply_all=False)
    X = frame.to_numpy()
    assert t.fit(X, None, list(frame.columns), list(frame.dtypes)) is None
    assert capsys.readouterr().out == "More columns than 1 provided for apply_all in transform log\n"
    assert not hasattr(t, "colids_")
    one = X[:, [1]]
    assert t.fit(one, None, ["b"], ["object"]) is t
    assert t.colids_ == [0]  # whatever the dtype and the predicates
    assert t.transform(X) is None
    assert capsys.readouterr().out == (
        " More than admissible number of columns provided for transform with apply_all=False "
        "for transform log\n")
    with np.errstate(invalid="ignore"):
        assert t.transform(one, return_new_cols_only=True).shape == (ROWS, 1)


def false_predicate(x):
    return False


# --- naming ----------------------------------------------------------------------

def test_nested_descriptions_keep_the_node_object():
    X = np.ones((3, 1))
    node = {"functionName": "log", "type": "function",
            "parameter": [{"featureName": "x", "type": "feature"}]}
    t = TA1(np.sqrt, None, ["numeric"], []).fit(X, None, ["log(x)"], [X.dtype], [node])
    t.transform(X)
    assert t.new_column_as_json_objects_[0]["parameter"][0] is node


def test_metadata_defaults_and_get_params(frame):
    X = frame.to_numpy()
    names, dtypes = list(frame.columns), list(frame.dtypes)
    t = TA1(np.log, None, ["numeric"], [], col_names=names, col_dtypes=dtypes)
    t.fit(X)
    assert t.col_names_ is names and t.col_dtypes_ is dtypes
    assert t.col_as_json_objects_ == [{"featureName": n, "type": "feature"} for n in names]
    other = ["v", "w", "x", "y", "z"]
    t.fit(X, col_names=other)
    assert t.get_params()["col_names"] is other
    assert t.col_as_json_objects is None


# --- columns that need a name, mixed matrices -------------------------------------

def test_name_dependent_predicates_receive_a_named_view(monkeypatch):
    X = np.column_stack([np.arange(1, 6) * 10**9, np.arange(1, 6)]).astype(np.int64)
    t = TA1(np.sqrt, None, ["int64"], [prandel.is_epoch])
    t.fit(X, None, ["pickup_time", "count"], [X.dtype] * 2)
    assert t.colids_ == [0]

    seen = []

    def is_epoch(column):  # stands in for prandel's, which reads the name
        seen.append(column)
        return True

    monkeypatch.setattr(prandel, "is_epoch", is_epoch)
    TA1(np.sqrt, None, ["int64"], [is_epoch]).fit(X, None, ["pickup_time", "count"],
                                                  [X.dtype] * 2)
    assert [s.name for s in seen[:2]] == ["pickup_time", "count"]
    assert all(isinstance(s, pd.Series) for s in seen)
    assert np.shares_memory(seen[0].to_numpy(), X)  # a view, not a copy


def test_distance_predicate_by_column_name():
    X = np.abs(np.random.default_rng(1).normal(size=(20, 2))) + 1
    t = TA1(np.log, None, ["numeric"], [prandel.is_distance])
    t.fit(X, None, ["distance_km", "price"], [X.dtype] * 2)
    assert t.colids_ == [0]


def test_date_extract_gives_one_column_per_part():
    when = pd.to_datetime(["2020-03-15 10:30", "2021-12-31 23:00",
                           "2022-06-01 00:15"]).as_unit("ns")
    X = np.column_stack([when.astype("int64"), [1, 2, 3]]).astype(np.int64)
    t = TA1(zorvel.date_extract, "dtextr", ["int64"], [prandel.is_epoch])
    t.fit(X, None, ["pickup_time", "n"], [X.dtype] * 2)
    assert t.colids_ == [0]
    out = t.transform(X, return_new_cols_only=True)
    parts = zorvel.date_extract(pd.Series(when))
    np.testing.assert_array_equal(out, parts.to_numpy())
    assert t.new_column_names_ == [f"dtextr_{j}(pickup_time)" for j in range(6)]
    assert [d["parameter"][0] for d in t.new_column_as_json_objects_] == [
        {"output_index": j} for j in range(6)]
    assert all(d["functionName"] == "dtextr" and d["parameter"][1] is t.col_as_json_objects_[0]
               for d in t.new_column_as_json_objects_)


def test_several_outputs_of_an_ordinary_function():
    X = np.arange(6.0).reshape(3, 2)
    t = TA1(cf.two_outputs, "pm", ["numeric"], []).fit(X, None, ["a", "b"], [X.dtype] * 2)
    out = t.transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(out, np.column_stack([X[:, 0] + 1, X[:, 0] - 1,
                                                        X[:, 1] + 1, X[:, 1] - 1]))
    assert t.new_column_names_ == ["pm_0(a)", "pm_1(a)", "pm_0(b)", "pm_1(b)"]


def test_mixed_object_matrix_hands_recorded_dtypes():
    frame = pd.DataFrame({"price": [1.0, np.e, 10.0], "shop": ["x", "y", "z"],
                          "n": [1, 2, 3]})
    X = frame.to_numpy()
    assert X.dtype == object
    t = log_transform().fit(X, None, list(frame.columns), list(frame.dtypes))
    assert t.colids_ == [0, 2]
    out = t.transform(X, return_new_cols_only=True)
    np.testing.assert_allclose(out, np.log([[1.0, 1.0], [np.e, 2.0], [10.0, 3.0]]))
    assert t.new_column_dtypes_ == [np.dtype("float64")] * 2


# --- bad input ---------------------------------------------------------------------

def test_short_dtypes_are_reported_and_raised(capsys):
    X = np.arange(6.0).reshape(3, 2)
    t = TA1(np.log, "log", ["numeric"], [])
    with pytest.raises(IndexError):
        t.fit(X, None, ["a", "b"], [X.dtype])
    assert capsys.readouterr().out == "2\n[1. 3. 5.]\n"


def test_transform_needs_an_array(frame):
    t, X = fit_frame(log_transform(), frame)
    with pytest.raises(TypeError, match=r"^TA1\.transform expects a numpy array, got a pandas "
                                        r"DataFrame; pass X\.to_numpy\(\)$"):
        t.transform(frame)
    # Anything else that is no ndarray meets the assertion, a one-dimensional
    # Series before the dimension check.
    for not_an_array in (X.tolist(), pd.Series(X[:, 0])):
        with pytest.raises(AssertionError):
            t.transform(not_an_array)


def test_short_names_raise_without_touching_the_matrix():
    X = np.ones((3, 2))
    before = X.copy()
    with pytest.raises(IndexError):
        TA1(np.log, "log", ["numeric"], []).fit(X, None, ["a"], [X.dtype] * 2)
    np.testing.assert_array_equal(X, before)


def test_function_errors_pass_through():
    X = np.array([[1.0, -1.0]])
    t = TA1(cf.fail_on_negative, "f", ["numeric"], []).fit(X, None, ["a", "b"], [X.dtype] * 2)
    with pytest.raises(ValueError, match="negative value"):
        t.transform(X)
    assert not hasattr(t, "new_column_names_")


def test_function_with_the_wrong_length():
    X = np.ones((3, 1))
    t = TA1(cf.wrong_length, "w", ["numeric"], []).fit(X, None, ["a"], [X.dtype])
    with pytest.raises(ValueError, match="one value per row"):
        t.transform(X)


# --- the class as a Python class ---------------------------------------------------

def test_representation_and_class_namespace():
    t = TA1(np.log, None, ["numeric"])
    assert repr(t).startswith("kestro_libs.taviron.transforms.varnel.TA1(fun = numpy.log")
    assert t.feat_constraints == [] and t.datatypes == ["numeric"]
    assert issubclass(TA1, varnel.TavironTransformer)
    assert [k for k in vars(TA1) if not k.startswith("_") or k == "__init__"] == [
        "__init__", "transform", "get_candidates_space_descriptor", "get_candidates", "namestr",
        "fit", "all_fc_satisifed", "exec_tr"]


def test_namestr():
    t = TA1(np.log)
    marker = object()
    assert t.namestr(marker, {"a": marker, "b": object(), "c": marker}) == ["a", "c"]


def test_python_subclass_override_is_used(frame):
    class Strict(TA1):
        def all_fc_satisifed(self, dfc, col_name):
            return col_name != "a"

    t, _ = fit_frame(Strict(np.log, "log", ["numeric"], []), frame)
    assert t.colids_ == [1, 2, 3, 4]


def test_exec_tr_emptying_the_column_list_mid_transform(frame):
    # The per-column loop walks the estimator's own colids_ list; an exec_tr
    # that empties it frees the list's item storage while the loop runs.
    class Emptying(TA1):
        def exec_tr(self, i, df_):
            result = TA1.exec_tr(self, i, df_)
            self.colids_.clear()
            return result

    t, X = fit_frame(Emptying(np.log, "log", ["numeric"], [prandel.is_positive]), frame)
    assert len(t.colids_) > 1
    try:
        out = t.transform(X)
    except Exception:  # an ordinary error is a fine answer to a changing list
        return
    assert out.shape[0] == ROWS
