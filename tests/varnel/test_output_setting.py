"""The engine's transforms that build or copy scikit-learn estimators give the
same columns whatever scikit-learn's global output setting
(sklearn.set_config(transform_output=...)) says: the estimators they make
return arrays, and the caller's own estimator instance is left as it was."""
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import BaseEstimator, OneToOneFeatureMixin, TransformerMixin
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

from kestro_libs.taviron.transforms.varnel import TAM, TB1, TB2, TGen, TransformBase
from support.tgraph import RecordingGraph

SETTINGS = ["pandas", "polars"]


def output_setting(setting):
    if setting == "polars":
        pytest.importorskip("polars")
    return sklearn.config_context(transform_output=setting)


def trips(rows=120):
    rng = np.random.default_rng(5)
    return pd.DataFrame({
        "distance": rng.gamma(2.0, 2.0, rows),
        "fare": rng.uniform(2.5, 80.0, rows),
        "passengers": rng.integers(1, 4, rows),
        "zone": rng.integers(1, 30, rows),
    })


def run_catalogue(name):
    """The named catalogue transform fitted and applied on a numeric matrix:
    its new columns, their names and dtypes."""
    frame = trips()
    X = frame.to_numpy()
    np.random.seed(0)  # the decompositions draw from numpy's global generator
    transform = TransformBase.GetTransformObj(name, RecordingGraph())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        transform.fit(X, None, list(frame.columns), list(frame.dtypes))
        new = transform.transform(X, return_new_cols_only=True)
    return new, transform.new_column_names_, transform.new_column_dtypes_


# Every catalogue name whose transform fits scikit-learn estimators (TB1 builds
# one per column, TAM and TGen copy the catalogue's instance, ClusterDBSCAN
# scales with its own StandardScaler).
ESTIMATOR_NAMES = ["onehot", "stdscaler", "minmaxscaler", "pca", "ica", "nystroem",
                   "featureagglomeration", "binning", "clusterdbscan", "isoforestanomaly"]


@pytest.mark.parametrize("setting", SETTINGS)
@pytest.mark.parametrize("name", ESTIMATOR_NAMES)
def test_catalogue_estimator_transforms_ignore_the_output_setting(name, setting):
    expected, names, dtypes = run_catalogue(name)
    with output_setting(setting):
        got, got_names, got_dtypes = run_catalogue(name)
    assert type(got) is type(expected)
    if hasattr(expected, "toarray"):
        got, expected = got.toarray(), expected.toarray()
    np.testing.assert_array_equal(got, expected)
    assert got_names == names and got_dtypes == dtypes


def test_caller_estimator_instance_keeps_its_own_setting():
    X = trips().to_numpy()
    mine = PCA(n_components=2)
    with sklearn.config_context(transform_output="pandas"):
        tam = TAM(mine, "pca")
        new = tam.fit(X, None, list("abcd")).transform(X, return_new_cols_only=True)
        assert isinstance(mine.fit_transform(X), pd.DataFrame)  # the caller's copy follows it
    assert isinstance(new, np.ndarray) and new.shape == (len(X), 2)
    assert "_sklearn_output_config" not in vars(mine)


@pytest.mark.parametrize("make", [
    lambda: TB1(StandardScaler, "std", ["numeric"], []),
    lambda: TGen(StandardScaler(), "std", 1, [["numeric"]], [[]]),
    lambda: TAM(PCA, "pca"),
], ids=["TB1 class", "TGen instance", "TAM class"])
def test_estimator_transforms_under_the_pandas_setting(make):
    frame = trips()
    X, names, dtypes = frame.to_numpy(), list(frame.columns), list(frame.dtypes)
    expected = make().fit(X, None, names, dtypes).transform(X)
    with sklearn.config_context(transform_output="pandas"):
        t = make().fit(X, None, names, dtypes)
        got = t.transform(X)
    assert isinstance(got, np.ndarray)
    np.testing.assert_array_equal(got, expected)
    assert got.shape[1] > X.shape[1]


class SumAndDifference(OneToOneFeatureMixin, TransformerMixin, BaseEstimator):
    """Two outputs per pair of one-column frames, named by the estimator:
    scikit-learn's pandas setting labels them "sum" and "difference"."""

    def fit(self, a, b):
        self.n_features_in_ = 1
        return self

    def transform(self, a, b):
        a, b = a.to_numpy()[:, 0], b.to_numpy()[:, 0]
        return np.c_[a + b, a - b]

    def get_feature_names_out(self, input_features=None):
        return np.array(["sum", "difference"], dtype=object)


def test_tb2_names_do_not_follow_the_pandas_setting():
    frame = pd.DataFrame({"x": [1.0, 2.0, 3.0], "y": [10.0, 20.0, 40.0]})
    expected = TB2(SumAndDifference, "sd", ["numeric"], None, ["numeric"], None).fit(frame)
    expected_out = expected.transform(frame, return_new_cols_only=True)
    with sklearn.config_context(transform_output="pandas"):
        t = TB2(SumAndDifference, "sd", ["numeric"], None, ["numeric"], None).fit(frame)
        out = t.transform(frame, return_new_cols_only=True)
    assert list(expected_out.columns) == ["sd_0(x__y)", "sd_1(x__y)", "sd_0(y__x)", "sd_1(y__x)"]
    pd.testing.assert_frame_equal(out, expected_out)
