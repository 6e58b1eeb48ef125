"""Tproxy, TNoOp, MakeDFReady and DatasetS."""
import copy
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from kestro_libs.taviron.transforms import varnel
from support.tgraph import RecordingGraph


class Wrapped:
    """A fitted generating transform as Tproxy sees it."""

    def __init__(self):
        self.name = "log"
        self.long_name = "TA1-log_1234"
        self.calls = []

    def transform(self, X, n_jobs=1, return_new_cols_only=False):
        self.calls.append((X, n_jobs, return_new_cols_only))
        self.new_column_names_ = ["log(a)"]
        self.new_column_dtypes_ = [np.dtype("float64")]
        self.new_column_as_json_objects_ = [{"functionName": "log"}]
        return np.hstack([X, np.log(X[:, :1])])


def test_tproxy_identity_and_fit():
    t = Wrapped()
    proxy = varnel.Tproxy(t)
    assert (proxy.uid, proxy.long_name, proxy.name) == ("TA1-log_1234", "TA1-log_1234", "log")
    t.name = "renamed"
    assert proxy.name == "log"
    assert proxy.fit(np.ones((2, 1)), None, ["a"], ["float64"]) is proxy
    assert t.calls == []
    assert proxy.get_params() == {"trobj": t}


def test_tproxy_transform_shares_outputs():
    t = Wrapped()
    proxy = varnel.Tproxy(t)
    X = np.ones((3, 1))
    out = proxy.transform(X, n_jobs=4)
    assert t.calls == [(X, 1, False)]
    assert out.shape == (3, 2)
    assert proxy.new_column_names_ is t.new_column_names_
    assert proxy.new_column_dtypes_ is t.new_column_dtypes_
    assert proxy.new_column_as_json_objects_ is t.new_column_as_json_objects_
    assert proxy.fit_transform(X).shape == (3, 2)


def test_tproxy_errors():
    with pytest.raises(AttributeError):
        varnel.Tproxy(object())
    inner = varnel.TNoOp(np.sqrt, None, None, None)
    proxy = varnel.Tproxy(inner)
    with pytest.raises(AttributeError):
        proxy.transform(np.ones((2, 2)))


def test_tnoop():
    graph = RecordingGraph()
    t = varnel.TNoOp(np.sqrt, None, ["numeric"], None, graph)
    assert t.name == "sqrt" and t.fun is None and t.feat_constraints == []
    assert t.uid.startswith("TNoOp-None_") and t.long_name == t.uid
    assert t.datatypes == ["numeric"] and t.tgraph is graph
    X = np.ones((2, 2))
    df = pd.DataFrame(X)
    assert t.transform(X) is X and t.transform(df, n_jobs=3) is df
    assert t.fit(X, None) is t and t.colids_ == []
    assert t.fit_transform(X) is X
    assert list(t.get_params()) == ["fun", "name", "datatypes", "feat_constraints", "tgraph"]
    assert t.get_params()["fun"] is None
    named = varnel.TNoOp(np.sqrt, "root", None, [])
    assert named.name == "root" and named.uid.startswith("TNoOp-root_")
    with pytest.raises(AttributeError):
        varnel.TNoOp(object(), None, None, None)
    assert repr(named).startswith("kestro_libs.taviron.transforms.varnel.TNoOp(")
    assert clone(named).name == "root"
    assert pickle.loads(pickle.dumps(named)).uid == named.uid


# --- MakeDFReady ------------------------------------------------------------------------

@pytest.fixture
def mixed():
    return pd.DataFrame({
        "i": np.arange(4, dtype=np.int64),
        "o": ["a", "b", "c", "d"],
        "f": np.arange(4, dtype=np.float32),
        "b": [True, False, True, False],
    })


def test_make_df_ready(mixed):
    step = varnel.MakeDFReady()
    assert step.run_ is None and step.name.startswith("SkReady-")
    assert step.uid == step.name == step.long_name
    assert varnel.MakeDFReady().name != step.name
    assert step.fit(mixed, None) is step and step.run_ is True
    assert step.numeric_colids_ == [0, 2]
    out = step.transform(mixed)
    pd.testing.assert_frame_equal(out, mixed[["i", "f"]])
    # Positions, not labels.
    reordered = mixed[["o", "i", "b", "f"]]
    assert list(step.transform(reordered).columns) == ["o", "b"]


def test_make_df_ready_numpy_and_empty():
    step = varnel.MakeDFReady().fit(np.zeros((3, 3)), None)
    assert step.numeric_colids_ == [0, 1, 2]
    step = varnel.MakeDFReady().fit(pd.DataFrame({"o": ["x", "y"]}))
    out = step.transform(pd.DataFrame({"o": ["x", "y"]}))
    assert out.shape == (2, 0)


def test_make_df_ready_errors(capsys, mixed):
    with pytest.raises(ValueError, match="MakeDFReady issue"):
        varnel.MakeDFReady().transform(mixed)
    assert capsys.readouterr().out == ""
    step = varnel.MakeDFReady().fit(mixed)
    with pytest.raises(Exception, match="Issue in MakeDFReady.transform") as raised:
        step.transform(mixed.iloc[:, :2])
    assert type(raised.value) is Exception
    assert capsys.readouterr().out.splitlines() == [
        "present columns: 2", "numeric columns to keep[0, 2]"]


# --- DatasetS -------------------------------------------------------------------------------

def test_dataset_s_pandas():
    frame = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    data = varnel.DatasetS(frame)
    assert data.df is frame
    assert data.AddNewColumns(np.log) is None
    assert list(data.df.columns) == ["a", "b", "loga", "logb"]
    np.testing.assert_allclose(data.df["logb"], np.log([3.0, 4.0]))
    assert list(frame.columns) == ["a", "b"]  # the caller's frame is unchanged


def test_dataset_s_with_column_frames():
    class Frame:
        def __init__(self, cols):
            self.cols = cols

        @property
        def columns(self):
            return list(self.cols)

        def __getitem__(self, name):
            return self.cols[name]

        def withColumn(self, name, value):
            return Frame({**self.cols, name: value})

    data = varnel.DatasetS(Frame({"a": 2, "b": 3}))
    data.AddNewColumns(lambda c: c * 10)
    assert data.df.cols == {"a": 2, "b": 3, "loga": 20, "logb": 30}


def test_dataset_s_target_type():
    assert varnel.DatasetS.GetTargetType(np.array([0, 1] * 50)) == "classification"
    assert varnel.DatasetS.GetTargetType(np.linspace(0, 1, 500)) == "regression"
    assert varnel.DatasetS(None).GetTargetType(np.array([0, 1] * 50)) == "classification"


def test_copies():
    data = varnel.DatasetS(pd.DataFrame({"a": [1]}))
    assert copy.deepcopy(data).df.equals(data.df)
    step = varnel.MakeDFReady().fit(pd.DataFrame({"a": [1]}))
    assert pickle.loads(pickle.dumps(step)).numeric_colids_ == [0]
