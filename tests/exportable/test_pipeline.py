"""The steps chained in scikit-learn pipelines: a raw object matrix with the
markers "?", "", "-" and NaN becomes a float32 matrix; the shipped example
runs."""
import pathlib
import subprocess
import sys

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.preprocessing import FunctionTransformer
from sklearn.tree import DecisionTreeRegressor

from kestro_libs.transformers import exportable as ex

NAN = float("nan")
MARKERS = ex.global_missing_values_reference_list
RAW = np.array([
    ["New York", "red", "12.5", "3", True],
    ["Boston", "?", "?", "1", False],
    ["New York", "green", "7.25", "", True],
    ["-", "red", "", "2", False],
    [NAN, "blue", "3.5", "-", True],
    ["Boston", "", "8.0", "4", False],
], dtype=object)


def as_bool(X):
    return X.astype(bool)


def pipeline():
    text = Pipeline([
        ("select", ex.ColumnSelector([0, 1])),
        ("compress", ex.CompressStrings("string", ["char_str"] * 2, [MARKERS] * 2)),
        ("missing", ex.NumpyReplaceMissingValues(MARKERS)),
        ("impute", ex.CatImputer("most_frequent", np.nan)),
        ("encode", ex.CatEncoder("ordinal", "auto", np.float64, "error")),
        ("float32", ex.float32_transform()),
    ])
    numbers = Pipeline([
        ("select", ex.ColumnSelector([2, 3])),
        ("floats", ex.FloatStr2Float(["float_str", "float_str"])),
        ("missing", ex.NumpyReplaceMissingValues(MARKERS)),
        ("impute", ex.NumImputer("mean", np.nan)),
        ("float32", ex.float32_transform()),
    ])
    flags = Pipeline([
        ("select", ex.NumpyColumnSelector([4])),
        ("bool", FunctionTransformer(as_bool)),
        ("float", ex.boolean2float()),
        ("float32", ex.float32_transform()),
    ])
    return FeatureUnion([("text", text), ("numbers", numbers), ("flags", flags)])


def test_raw_matrix_becomes_float32():
    before = RAW.copy()
    Y = pipeline().fit_transform(RAW)
    assert Y.dtype == np.float32 and Y.shape == (6, 5)
    # Categories: Boston, NewYork | blue, green, red; missing cells take the most frequent.
    np.testing.assert_array_equal(Y[:, 0], [1, 0, 1, 0, 0, 0])
    np.testing.assert_array_equal(Y[:, 1], [2, 2, 1, 2, 0, 2])
    np.testing.assert_allclose(Y[:, 2], [12.5, 7.8125, 7.25, 7.8125, 3.5, 8.0])
    np.testing.assert_allclose(Y[:, 3], [3, 1, 2.5, 2, 2.5, 4])
    np.testing.assert_array_equal(Y[:, 4], [1, 0, 1, 0, 1, 0])
    assert all((a == b) or (a != a and b != b) for a, b in zip(RAW.ravel(), before.ravel()))


def test_fitted_pipeline_transforms_new_rows_and_clones():
    fitted = pipeline().fit(RAW)
    Y = fitted.transform(RAW[:2])
    assert Y.shape == (2, 5) and Y.dtype == np.float32
    twin = clone(pipeline())
    np.testing.assert_array_equal(twin.fit_transform(RAW), fitted.transform(RAW))


def test_grid_search_over_a_wrapped_estimator_setting():
    model = Pipeline([("prep", pipeline()), ("tree", DecisionTreeRegressor(random_state=0))])
    X = np.tile(RAW, (4, 1))  # every category in both folds
    y = np.arange(24.0)
    search = GridSearchCV(model, {"prep__numbers__impute__strategy": ["mean", "median"]}, cv=2,
                          error_score="raise")
    search.fit(X, y)
    imputer = search.best_estimator_.named_steps["prep"].transformer_list[1][1]
    assert imputer.named_steps["impute"].imputer.strategy == search.best_params_[
        "prep__numbers__impute__strategy"]


@pytest.mark.filterwarnings("ignore")
def test_quickstart_example_runs():
    root = pathlib.Path(__file__).resolve().parents[2]
    result = subprocess.run([sys.executable, str(root / "examples" / "quickstart.py")],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    assert "result: shape (12, 6), dtype float32" in result.stdout
