"""The steps as scikit-learn estimators: clone, pickle, deepcopy, repr,
fitted checks, Pipeline and GridSearchCV."""
import copy
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline
from sklearn.utils.validation import check_is_fitted

from kestro_libs.transformers import exportable as ex

STEPS = [
    ex.ColumnSelector([1, 0], activate_flag=False),
    ex.NumpyColumnSelector([0]),
    ex.NumpyReplaceMissingValues(["?", np.nan], 0),
    ex.NumpyReplaceUnknownValues([["a"], [1]], filling_values=-1),
    ex.NumpyPermuteArray([1, 0], 1),
    ex.OptStandardScaler(True, False, False, True),
    ex.OptStandardScaler(False),
    ex.AllPassPreprocessingTransformer(),
]


@pytest.mark.parametrize("step", STEPS, ids=lambda s: type(s).__name__)
def test_clone(step):
    twin = clone(step)
    assert type(twin) is type(step) and twin is not step
    assert twin.get_params() == step.get_params()


@pytest.mark.parametrize("step", STEPS, ids=lambda s: type(s).__name__)
@pytest.mark.parametrize("how", [lambda s: pickle.loads(pickle.dumps(s)), copy.deepcopy])
def test_pickle_and_deepcopy(step, how):
    twin = how(step)
    assert type(twin) is type(step)
    assert twin.get_params().keys() == step.get_params().keys()
    assert repr(twin) == repr(step)


def test_apply_along_axis_pickles():
    step = ex.NumpyApplyAlongAxis(np.negative, 0, [1])
    twin = pickle.loads(pickle.dumps(step))
    np.testing.assert_array_equal(twin.transform(np.ones((2, 2))), [[1, -1], [1, -1]])


def test_repr():
    assert repr(ex.NumpyColumnSelector([0])) == "NumpyColumnSelector(columns=[0])"
    assert repr(ex.OptStandardScaler(False)) == "OptStandardScaler(use_scaler_flag=False)"
    assert repr(ex.NumpyReplaceMissingValues(["?"])) == "NumpyReplaceMissingValues(missing_values=['?'])"


def test_fitted_checks_tell_the_truth():
    for step in (ex.ColumnSelector([0]), ex.NumpyColumnSelector(), ex.NumpyPermuteArray(),
                 ex.NumpyReplaceMissingValues(["?"]), ex.AllPassPreprocessingTransformer(),
                 ex.NumpyApplyAlongAxis(np.negative), ex.OptStandardScaler(False),
                 ex.NumpyReplaceUnknownValues([["a"]])):
        check_is_fitted(step)
    for step in (ex.OptStandardScaler(), ex.NumpyReplaceUnknownValues()):
        with pytest.raises(Exception, match="not fitted"):
            check_is_fitted(step)
        step.fit(np.array([[1.0, 2.0], [3.0, 5.0]]))
        check_is_fitted(step)


RAW = np.array([["?", 1.0, 4.0], [2.0, np.nan, 1.0], [3.0, 2.0, "-"], [1.0, 5.0, 2.0]] * 5,
               dtype=object)


def pipeline():
    return Pipeline([
        ("missing", ex.NumpyReplaceMissingValues(ex.global_missing_values_reference_list, 0.0)),
        ("select", ex.ColumnSelector([2, 0, 1])),
        ("columns", ex.NumpyColumnSelector([0, 1, 2])),
        ("permute", ex.NumpyPermuteArray([2, 0, 1])),
        ("apply", ex.NumpyApplyAlongAxis(np.abs, 0, [0])),
        ("pass", ex.AllPassPreprocessingTransformer()),
        ("scale", ex.OptStandardScaler()),
    ])


def test_pipeline_fit_then_transform():
    clean = np.where(np.isin(RAW, ["?", "-"]) | np.equal(RAW, None), 0.0, RAW)
    clean = np.array([[0.0 if isinstance(v, float) and np.isnan(v) else v for v in row]
                      for row in clean], dtype=float)
    reordered = clean[:, [2, 0, 1]][:, np.argsort([2, 0, 1])]
    expected = (reordered - reordered.mean(axis=0)) / reordered.std(axis=0)
    pipe = pipeline().fit(RAW)
    np.testing.assert_allclose(pipe.transform(RAW).astype(float), expected)
    np.testing.assert_allclose(pipeline().fit_transform(RAW).astype(float), expected)


def test_pipeline_with_unknown_values():
    pipe = Pipeline([("unknown", ex.NumpyReplaceUnknownValues(filling_values=0.0)),
                     ("scale", ex.OptStandardScaler(num_scaler_with_std=False))])
    train = np.array([[1.0, 10.0], [2.0, 20.0], [3.0, 30.0]])
    pipe.fit(train)
    out = pipe.transform(np.array([[1.0, 99.0]]))
    np.testing.assert_allclose(out.astype(float), [[-1.0, -20.0]])


def test_grid_search_changes_what_is_fitted():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 3)) * [1.0, 50.0, 0.01] + [0.0, 500.0, 0.0]
    y = (X[:, 0] + X[:, 2] * 100 > 0).astype(int)
    pipe = Pipeline([("scale", ex.OptStandardScaler()),
                     ("model", LogisticRegression(max_iter=200))])
    search = GridSearchCV(pipe, {"scale__use_scaler_flag": [True, False],
                                 "scale__num_scaler_with_mean": [True, False]}, cv=3)
    search.fit(X, y)
    best = search.best_estimator_.named_steps["scale"]
    assert best.get_params() == {"use_scaler_flag": search.best_params_["scale__use_scaler_flag"],
                                 "num_scaler_copy": True,
                                 "num_scaler_with_mean": search.best_params_[
                                     "scale__num_scaler_with_mean"],
                                 "num_scaler_with_std": True}
    if best.use_scaler_flag:
        assert best.scaler.with_mean == best.num_scaler_with_mean
    assert len(search.cv_results_["params"]) == 4
