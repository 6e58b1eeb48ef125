"""Module frame of tolvane: load order, the imputer fallback, the classes with
their bases and signatures, and behaviour as ordinary Python classes."""
import copy
import inspect
import os
import pickle
import subprocess
import sys
import uuid

import numpy as np
import pandas as pd
import pytest
import sklearn.cluster
import sklearn.ensemble
import sklearn.impute
import sklearn.neighbors
import sklearn.preprocessing

from kestro_libs.taviron.transforms import ossery, tolvane, varnel
from kestro_libs.utils import prandel

CLASSES = ["ImputerWrapper", "StringLabeler", "Frequency", "Pair", "GroupByMean", "GroupByStd",
           "GroupByMedian", "GroupByMin", "GroupByMax", "NXOR", "ClusterDBSCAN",
           "IsolationForestAnomaly", "ToValues"]
GROUP_BY = ["GroupByMean", "GroupByStd", "GroupByMedian", "GroupByMin", "GroupByMax"]

METHODS = {
    "ImputerWrapper": [("__init__", "(self)"), ("fit", "(self, X, y=None)"),
                       ("transform", "(self, X)")],
    "StringLabeler": [
        ("__init__", "(self, drop_string_cols=True, datetime_to_epoch=True, col_names=None, "
                     "col_dtypes=None)"),
        ("fit", "(self, X, y=None, col_names=None, col_dtypes=None)"),
        ("transform", "(self, X)"),
        ("get_epochs_from_datetime", "(self, column)"),
        ("get_labels", "(column, label_map)"),
        ("get_label_map", "(dfc)"),
    ],
    "Frequency": [("fit", "(self, X, y=None)"), ("transform", "(self, X)"),
                  ("get_hsh", "(self, x)")],
    "Pair": [("__init__", "(self)"), ("fit", "(self, X, y=None)"), ("transform", "(self, X)"),
             ("get_hsh", "(self, x)")],
    **{name: [("fit", "(self, X, y=None)"), ("transform", "(self, X)"), ("get_val", "(self, x)")]
       for name in GROUP_BY},
    **{name: [("fit", "(self, X, y=None)"), ("transform", "(self, X)")]
       for name in ["NXOR", "ClusterDBSCAN", "IsolationForestAnomaly"]},
    "ToValues": [("__init__", "(self)"), ("fit", "(self, X, y=None)"), ("transform", "(self, X)")],
}


def run_python(code):
    """Runs `code` in a fresh interpreter with this test run's import path."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_module_names_in_load_order():
    names = [name for name in vars(tolvane) if not name.startswith("__")]
    assert names == ["pd", "np", names[2], "uuid", "DataUtils", "LabelEncoder", "TavironTransformer",
                     "KNeighborsClassifier", "DBSCAN", "StandardScaler", "IsolationForest",
                     "Imputer", *CLASSES, "_force_general_paths"]
    assert getattr(tolvane, names[2]) is prandel
    assert tolvane.pd is pd and tolvane.np is np and tolvane.uuid is uuid
    assert tolvane.DataUtils is varnel.DataUtils
    assert tolvane.LabelEncoder is sklearn.preprocessing.LabelEncoder
    assert tolvane.TavironTransformer is ossery.TavironTransformer
    assert tolvane.KNeighborsClassifier is sklearn.neighbors.KNeighborsClassifier
    assert tolvane.DBSCAN is sklearn.cluster.DBSCAN
    assert tolvane.StandardScaler is sklearn.preprocessing.StandardScaler
    assert tolvane.IsolationForest is sklearn.ensemble.IsolationForest


def test_imputer_falls_back_to_simple_imputer():
    assert not hasattr(sklearn.preprocessing, "Imputer")
    assert tolvane.Imputer is sklearn.impute.SimpleImputer
    assert not hasattr(tolvane, "SimpleImputer")


def test_imputer_of_the_preprocessing_module_wins_where_it_exists():
    out = run_python(
        "import sklearn.preprocessing, sklearn.impute\n"
        "class Imputer: pass\n"
        "sklearn.preprocessing.Imputer = Imputer\n"
        "from kestro_libs.taviron.transforms import tolvane\n"
        "print(tolvane.Imputer is Imputer, hasattr(tolvane, 'SimpleImputer'))\n")
    assert out.split() == ["True", "False"]


def test_other_errors_of_the_first_imputer_import_are_not_caught():
    code = (
        "import sklearn.preprocessing\n"
        "def fail(name):\n"
        "    if name == 'Imputer':\n"
        "        raise RuntimeError('broken release')\n"
        "    raise AttributeError(name)\n"
        "sklearn.preprocessing.__getattr__ = fail\n"
        "try:\n"
        "    from kestro_libs.taviron.transforms import tolvane\n"
        "except Exception as error:\n"
        "    print('raised', repr(error))\n")
    assert run_python(code).strip() == "raised RuntimeError('broken release')"


def test_import_loads_varnel_but_varnel_does_not_load_tolvane():
    out = run_python(
        "import sys\n"
        "import kestro_libs.taviron.transforms.varnel\n"
        "print('kestro_libs.taviron.transforms.tolvane' in sys.modules)\n"
        "import kestro_libs.taviron.transforms.tolvane\n"
        "print('kestro_libs.taviron.transforms.varnel' in sys.modules)\n")
    assert out.split() == ["False", "True"]
    out = run_python(
        "import sys\n"
        "import kestro_libs.taviron.transforms.tolvane\n"
        "print('kestro_libs.taviron.transforms.varnel' in sys.modules)\n")
    assert out.split() == ["True"]


@pytest.mark.parametrize("name", CLASSES)
def test_class_shape(name):
    cls = getattr(tolvane, name)
    if name == "ToValues":
        assert cls.__bases__ == (ossery.TavironTransformer,)
    else:
        assert cls.__bases__ == (object,)
    assert type(cls) is type
    assert cls.__module__ == "kestro_libs.taviron.transforms.tolvane"
    assert cls.__qualname__ == name
    assert cls.__doc__ is None
    methods = [(m, str(inspect.signature(getattr(cls, m)))) for m, _ in METHODS[name]]
    assert methods == METHODS[name]
    # Besides its methods, only scikit-learn's output-wrapping marker, set by
    # the base class's subclass hook.
    own = [key for key, value in vars(cls).items()
           if (not key.startswith("__") or key == "__init__")
           and key != "_sklearn_auto_wrap_output_keys"]
    assert own == [m for m, _ in METHODS[name]]
    for method, _ in METHODS[name]:
        function = inspect.getattr_static(cls, method)
        function = getattr(function, "__func__", function)
        assert function.__qualname__ == f"{name}.{method}"
        assert function.__doc__ is None


def test_static_methods_run_without_instance():
    label_map = tolvane.StringLabeler.get_label_map(np.array(["b", "a", "b"], dtype=object))
    assert label_map == {"b": 0, "a": 1}
    assert tolvane.StringLabeler.get_labels(np.array(["a", "c"], dtype=object),
                                            label_map).tolist() == [1, -1]
    labeler = tolvane.StringLabeler()
    assert labeler.get_label_map(["x"]) == {"x": 0}


@pytest.mark.parametrize("name", GROUP_BY + ["Frequency", "NXOR", "ClusterDBSCAN",
                                             "IsolationForestAnomaly"])
def test_classes_without_constructor(name):
    cls = getattr(tolvane, name)
    assert vars(cls()) == {}
    with pytest.raises(TypeError):
        cls(1)
    with pytest.raises(TypeError):
        cls(X=1)


def test_python_subclass_overrides_are_honoured():
    class Labeler(tolvane.StringLabeler):
        @staticmethod
        def get_label_map(dfc):
            return {value: 10 + i for i, value in enumerate(sorted(set(dfc)))}

    X = np.array([["b"], ["a"], ["b"], ["a"]], dtype=object)
    labeler = Labeler(col_names=["s"], col_dtypes=["object"]).fit(X, None)
    assert labeler.transform(X)[:, 0].tolist() == [11, 10, 11, 10]

    class Doubled(tolvane.GroupByMean):
        def get_val(self, x):
            return super().get_val(x) * 2

    fitted = Doubled().fit(np.array([[1, 10.0], [1, 20.0]]))
    assert fitted.transform(np.array([[1.0]])).tolist() == [30.0]


def fitted_instances():
    rng = np.random.default_rng(0)
    numbers = rng.normal(size=(60, 2))
    strings = np.array([["a", "2020-01-01"], ["b", "2020-01-02"]] * 10, dtype=object)
    frame = pd.DataFrame({"a": [1.0, np.nan, 3.0], "b": [1, 2, 3]})
    yield tolvane.ImputerWrapper().fit(frame, None), frame
    yield (tolvane.StringLabeler(col_names=["s", "d"], col_dtypes=["object", "object"])
           .fit(strings, None)), strings
    yield tolvane.Frequency().fit(np.array([[5], [5], [7]])), np.array([[7], [5], [9]])
    for name in GROUP_BY:
        yield getattr(tolvane, name)().fit(np.array([[1, 10.0], [1, 20.0], [2, 5.0]])), \
            np.array([[2, 0.0], [1, 0.0], [3, 0.0]])
    yield tolvane.NXOR().fit(numbers), numbers
    yield tolvane.ClusterDBSCAN().fit(numbers), numbers
    yield tolvane.IsolationForestAnomaly().fit(numbers), numbers
    yield tolvane.ToValues().fit(frame, None), frame


def same(a, b):
    if isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b)
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    else:
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("fitted, data", list(fitted_instances()),
                         ids=lambda value: type(value).__name__)
def test_fitted_instances_pickle_and_copy(fitted, data):
    expected = fitted.transform(data)
    for twin in (pickle.loads(pickle.dumps(fitted)), copy.deepcopy(fitted)):
        assert type(twin) is type(fitted)
        assert twin.__dict__.keys() == fitted.__dict__.keys()
        same(twin.transform(data), expected)


def test_pair_cannot_be_constructed():
    with pytest.raises(ValueError, match="^Class def not complete$"):
        tolvane.Pair()
    with pytest.raises(TypeError):
        tolvane.Pair(1)
