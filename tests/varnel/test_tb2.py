"""TB2, the pairwise estimator transform over frame columns: candidates by
label, one estimator per pair fitted and applied on the same two one-column
frames, output kinds, cleaning of every missing kind, the caller's frame.
What every generating transform promises is in test_transform_contract.py."""
import copy

import numpy as np
import pandas as pd
import pytest
import scipy.sparse

from kestro_libs.taviron.transforms.varnel import TB2
from support.tgraph import RecordingGraph


class Diff:
    """Remembers the frames it was fitted on; returns first minus second."""

    def fit(self, a, b):
        self.fitted_on_ = (a.copy(), b.copy())
        return self

    def transform(self, a, b):
        return a.iloc[:, 0].to_numpy() - b.iloc[:, 0].to_numpy()


class Returns:
    result = None

    def fit(self, a, b):
        pass

    def transform(self, a, b):
        return copy.deepcopy(type(self).result)


def returns(result):
    return type("Returns", (Returns,), {"result": result})


@pytest.fixture
def frame():
    return pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0], "y": [10.0, 20.0, 30.0, 40.0],
                         "k": [1, 2, 1, 2], "z": [0.5, 0.25, 0.125, 1.0]})


def test_identity():
    t = TB2(Diff, None, ["numeric"], None, ["numeric"], None)
    assert t.name == "Diff" and t.uid.startswith("TB2-None_")
    assert t.feat_constraints1 == [] == t.feat_constraints2
    assert list(t.get_params()) == ["tans_class", "name", "datatypes1", "feat_constraints1",
                                    "datatypes2", "feat_constraints2", "tgraph", "apply_all"]


def test_candidates_pairs_and_order(frame):
    t = TB2(Diff, "d", ["float64"], [], ["int64", "float64"], [])
    assert t.get_candidates(frame) == [("x", "y"), ("x", "k"), ("x", "z"), ("y", "x"),
                                       ("y", "k"), ("y", "z"), ("z", "x"), ("z", "y"),
                                       ("z", "k")]
    # before fit the lists are not expanded: no dtype text equals "numeric"
    assert TB2(Diff, "d", ["numeric"], [], ["numeric"], []).get_candidates(frame) == []
    desc = t.get_candidates_space_descriptor(frame, None, None)
    assert desc.get_size() == 9


def test_fit_and_transform_by_label(frame):
    t = TB2(Diff, "diff", ["float"], [], ["float"], [])
    assert t.fit(frame, None) is t
    assert t.datatypes1 == ["float16", "float32", "float64"]
    assert t.col_id_pairs_ == [("x", "y"), ("x", "z"), ("y", "x"), ("y", "z"), ("z", "x"),
                               ("z", "y")]
    a, b = t.tobjects_[1].fitted_on_
    assert list(a.columns) == ["x"] and list(b.columns) == ["z"]
    out = t.transform(frame)
    assert isinstance(out, pd.DataFrame)
    assert list(out.columns[:4]) == ["x", "y", "k", "z"]
    assert list(out.columns[4:]) == ["diff(x__y)", "diff(x__z)", "diff(y__x)", "diff(y__z)",
                                     "diff(z__x)", "diff(z__y)"]
    np.testing.assert_array_equal(out["diff(z__x)"], frame["z"] - frame["x"])
    only = t.transform(frame, return_new_cols_only=True)
    assert list(only.columns) == list(out.columns[4:])
    pd.testing.assert_frame_equal(only, out.iloc[:, 4:])
    pd.testing.assert_frame_equal(t.tansform(frame), out)


def test_array_input_labels_columns_by_position():
    X = np.array([[1.0, 5.0], [2.0, 7.0], [np.nan, 1.0]])
    t = TB2(Diff, "d", ["numeric"], [], ["numeric"], []).fit(X, None)
    assert t.col_id_pairs_ == [(0, 1), (1, 0)]
    out = t.transform(X)
    assert list(out.columns) == [0, 1, "d(0__1)", "d(1__0)"]
    # NaN in an input column and in the new ones becomes 0
    np.testing.assert_array_equal(out.to_numpy(), [[1, 5, -4, 4], [2, 7, -5, 5], [0, 1, 0, 0]])


def test_predicates_receive_named_series_and_use_the_cache(frame):
    seen = []

    def pred(col):
        seen.append(col.name)
        return col.name != "y"
    graph = RecordingGraph()
    t = TB2(Diff, "d", ["float64"], [pred], ["float64"], [pred], graph).fit(frame, None)
    assert t.col_id_pairs_ == [("x", "z"), ("z", "x")]
    assert seen == ["x", "y", "z"]          # every later answer came from the cache
    assert graph.cache == {("pred", "x"): True, ("pred", "y"): False, ("pred", "z"): True}


@pytest.mark.parametrize("result, names", [
    (pd.Series([1.0, 2.0, 3.0, 4.0]), ["r(x__y)"]),
    (scipy.sparse.csr_matrix(np.eye(4)[:, :3]), ["r_0(x__y)", "r_1(x__y)", "r_2(x__y)"]),
    (pd.DataFrame({"lo": [1, 2, 3, 4], "hi": [5, 6, 7, 8]}), ["r_lo(x__y)", "r_hi(x__y)"]),
    (np.ones((4, 2)), ["r_0(x__y)", "r_1(x__y)"]),
    (np.ones(4), ["r(x__y)"]),
])
def test_output_kinds(frame, result, names):
    t = TB2(returns(result), "r", ["float64"], [], ["float64"], [])
    t.fit(frame[["x", "y"]], None)
    out = t.transform(frame[["x", "y"]])
    assert list(out.columns)[2:2 + len(names)] == names


def test_missing_values_of_every_kind_become_zero(capsys):
    data = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, np.nan], "s": ["x", None],
                         "t": pd.to_datetime(["2020-01-01", None])})
    t = TB2(Diff, "d", ["float64"], [], ["float64"], []).fit(data, None)
    out = t.transform(data)
    assert out.shape == (2, 6)
    assert not out.isnull().any().any()
    np.testing.assert_array_equal(out["d(a__b)"], [-2.0, 0.0])
    assert capsys.readouterr().out == ""


def test_caller_frame_is_untouched(frame):
    data = frame.copy()
    data.loc[0, "x"] = np.inf
    before = data.copy()
    t = TB2(Diff, "d", ["float64"], [], ["float64"], []).fit(data, None)
    t.transform(data)
    pd.testing.assert_frame_equal(data, before)


def test_wrong_row_count_raises(frame):
    t = TB2(returns(np.ones(3)), "r", ["float64"], [], ["float64"], []).fit(frame, None)
    with pytest.raises(ValueError):
        t.transform(frame)


def test_transform_before_fit():
    frame = pd.DataFrame({"x": [1.0, 2.0]})
    with pytest.raises(AttributeError):
        TB2(Diff, "d", [], [], [], []).transform(frame)
