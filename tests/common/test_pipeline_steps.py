"""The engine's transforms as scikit-learn pipeline steps.

scikit-learn's check_is_fitted, which Pipeline and FeatureUnion run before a
step's transform, must pass once a step is fitted, and at any time for a step
that keeps no fitted state; it must still fail before fit for a step that
learns something.
"""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import make_pipeline, make_union
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor
from sklearn.utils.validation import check_is_fitted

from kestro_libs.taviron.transforms import tolvane
from kestro_libs.taviron.transforms.varnel import (FS1, FS2, FS3, TA1, TA2, TAM, TB1, TB2, TGen,
                                                   DropTransform, PreprocessDF, TNoOp, Tproxy)
from support.column_functions import Ratio

ROWS = 30


def matrix():
    rng = np.random.default_rng(3)
    return rng.uniform(1.0, 5.0, (ROWS, 4))


def target(X):
    return 2.0 * np.asarray(X)[:, 0] - np.asarray(X)[:, 2]


def frame():
    return pd.DataFrame(matrix(), columns=list("abcd"))


def fit_generating(t, X):
    return t.fit(X, target(X), list("abcd"), [X.dtype] * X.shape[1])


def fitted_ta1(X):
    return fit_generating(TA1(np.square, "square", ["numeric"], []), X)


# (class, a new step, its fit on the matrix or frame); the steps that keep no
# fitted state pass the check from construction on.
STATELESS = [
    ("FS3", lambda: FS3([0]), lambda t: t.fit(matrix(), None)),
    ("Tproxy", lambda: Tproxy(fitted_ta1(matrix())), lambda t: t.fit(matrix(), None)),
    ("ToValues", tolvane.ToValues, lambda t: t.fit(frame(), None)),
    ("DropTransform", lambda: DropTransform("a"), lambda t: t.fit(frame(), None)),
    ("PreprocessDF", PreprocessDF, lambda t: t.fit(frame(), None)),
]
LEARNING = [
    ("FS1", lambda: FS1([0], 1, "regression"), lambda t: t.fit(matrix(), target(matrix()))),
    ("FS2", lambda: FS2([0], 1, "regression", DecisionTreeRegressor),
     lambda t: t.fit(matrix(), target(matrix()))),
    ("TNoOp", lambda: TNoOp(np.log, None, ["numeric"], None), lambda t: t.fit(matrix(), None)),
    ("TA1", lambda: TA1(np.log, "log", ["numeric"], []), lambda t: fit_generating(t, matrix())),
    ("TA2", lambda: TA2(np.add, "add", ["numeric"], [], ["numeric"], []),
     lambda t: fit_generating(t, matrix())),
    ("TAM", lambda: TAM(PCA(2), "pca"), lambda t: fit_generating(t, matrix())),
    ("TB1", lambda: TB1(StandardScaler, "s", ["numeric"], []),
     lambda t: fit_generating(t, matrix())),
    ("TB2", lambda: TB2(Ratio, "r", ["numeric"], [], ["numeric"], []),
     lambda t: t.fit(frame(), None)),
    ("TGen", lambda: TGen(np.add, "add", 2, [["numeric"], ["numeric"]], [[], []]),
     lambda t: fit_generating(t, matrix())),
]


@pytest.mark.parametrize("make, fit", [row[1:] for row in STATELESS],
                         ids=[row[0] for row in STATELESS])
def test_steps_without_fitted_state_are_always_ready(make, fit):
    step = make()
    check_is_fitted(step)
    check_is_fitted(fit(step))


@pytest.mark.parametrize("make, fit", [row[1:] for row in LEARNING],
                         ids=[row[0] for row in LEARNING])
def test_learning_steps_are_ready_once_fitted(make, fit):
    step = make()
    with pytest.raises(NotFittedError):
        check_is_fitted(step)
    check_is_fitted(fit(step))


def scaled(X):
    return StandardScaler().fit_transform(X)


def proxy_pipeline():
    # The proxied transform is fitted on what the scaler hands on.
    return make_pipeline(StandardScaler(), Tproxy(fitted_ta1(scaled(matrix()))))


# (class, a pipeline ending in it, its data, what the pipeline should give)
LAST_STEP = [
    ("FS3", lambda: make_pipeline(StandardScaler(), FS3([0])), matrix,
     lambda X: scaled(X)[:, 1:]),
    ("Tproxy", proxy_pipeline, matrix,
     lambda X: fitted_ta1(scaled(X)).transform(scaled(X))),
    ("DropTransform", lambda: make_pipeline(PreprocessDF(), DropTransform("a")), frame,
     lambda X: X[["b", "c", "d"]]),
    ("PreprocessDF", lambda: make_pipeline(DropTransform("a"), PreprocessDF()), frame,
     lambda X: X[["b", "c", "d"]]),
    ("ToValues", lambda: make_pipeline(DropTransform("a"), tolvane.ToValues()), frame,
     lambda X: X[["b", "c", "d"]].to_numpy()),
]


@pytest.mark.parametrize("make, data, expected", [row[1:] for row in LAST_STEP],
                         ids=[row[0] for row in LAST_STEP])
def test_last_step_of_a_pipeline(make, data, expected):
    X = data()
    pipe = make().fit(X, target(X))
    out = pipe.transform(X)
    assert type(out) is type(expected(X))
    np.testing.assert_allclose(np.asarray(out), np.asarray(expected(X)))
    np.testing.assert_allclose(np.asarray(make().fit_transform(X)), np.asarray(expected(X)))


# (class, a FeatureUnion branch ending in it, its data). A proxy cannot take
# part: cloning it clones the transform it wraps, unfitted.
BRANCHES = [
    ("FS3", lambda: make_pipeline(StandardScaler(), FS3([0])), matrix),
    ("DropTransform", lambda: make_pipeline(PreprocessDF(), DropTransform("a")), frame),
    ("PreprocessDF", lambda: make_pipeline(DropTransform("a"), PreprocessDF()), frame),
    ("ToValues", lambda: make_pipeline(DropTransform("a"), tolvane.ToValues()), frame),
]


@pytest.mark.parametrize("branch, data", [row[1:] for row in BRANCHES],
                         ids=[row[0] for row in BRANCHES])
def test_a_union_branch_scores_in_cross_validation(branch, data):
    X = data()
    model = make_pipeline(make_union(branch(), StandardScaler()), LinearRegression())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        scores = cross_val_score(model, X, target(X), cv=3)
    # The target is linear in the columns the union keeps.
    np.testing.assert_allclose(scores, 1.0)
