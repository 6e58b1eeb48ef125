"""TAM, one estimator over the whole matrix: candidates, cloning, naming,
leaf descriptions and the cleaning of its output in place. What every
generating transform promises is in test_transform_contract.py."""

import numpy as np
import pytest
from sklearn.cluster import KMeans
from sklearn.decomposition import PCA

from kestro_libs.taviron.transforms.varnel import TAM


def matrix(rows=40, columns=4):
    return np.random.default_rng(5).normal(size=(rows, columns))


class FixedOutput:
    """An estimator whose transform hands back the array it holds."""

    def __init__(self, output=None, fit_returns_self=False):
        self.output = output
        self.fit_returns_self = fit_returns_self

    def fit(self, X):
        self.fitted = True
        return self if self.fit_returns_self else None

    def transform(self, X):
        return self.output


@pytest.mark.parametrize("columns", [1, 4])
def test_candidates_hold_every_position(columns):
    X = matrix(columns=columns)
    t = TAM(PCA(n_components=1), "pca").fit(X)
    assert t.cands == [tuple(range(columns))]
    assert t.get_candidates_space_descriptor(X, None, None).get_candidate(0) == tuple(range(columns))


def test_pca_end_to_end():
    X = matrix()
    estimator = PCA(n_components=2)
    t = TAM(estimator, "pca").fit(X, None, ["a", "b", "c", "d"])
    out = t.transform(X)
    expected = PCA(n_components=2).fit(X).transform(X)
    np.testing.assert_allclose(out, np.column_stack([X, expected]))
    assert t.new_column_names_ == ["pca_0", "pca_1"]
    assert t.new_column_dtypes_ == [np.dtype("float64")] * 2
    assert t.new_column_as_json_objects_ == [{"featureName": "pca_0", "type": "feature"},
                                             {"featureName": "pca_1", "type": "feature"}]
    np.testing.assert_allclose(t.transform(X, return_new_cols_only=True), expected)
    assert not hasattr(estimator, "components_")  # the given object is never fitted
    t.fit(X, None, ["a", "b", "c", "d"])
    assert not hasattr(estimator, "components_")


def test_nan_and_inf_cleaned_in_the_estimator_output_itself():
    X = matrix(rows=3)
    output = np.array([[np.nan, 1.0], [np.inf, -np.inf], [2.0, 3.0]])
    t = TAM(FixedOutput(output), "fixed").fit(X, None, list("abcd"))
    t.transform(X)
    assert not hasattr(t.tans_class, "fitted")
    returned = t.trans_class_obj_.output
    np.testing.assert_array_equal(returned, [[0.0, 1.0], [0.0, 0.0], [2.0, 3.0]])
    assert t.transform(X, return_new_cols_only=True) is returned


def test_one_dimensional_output_is_one_column():
    X = matrix()
    labels = KMeans(n_clusters=2, n_init=2, random_state=0).fit_predict(X)
    t = TAM(FixedOutput(labels), "cluster").fit(X, None, list("abcd"))
    out = t.transform(X)
    assert out.shape == (40, 5)
    np.testing.assert_array_equal(out[:, 4], labels)
    assert t.new_column_names_ == ["cluster_0"]
    assert t.new_column_dtypes_ == [np.dtype("int32")]


@pytest.mark.parametrize("tans_class, name", [(PCA(n_components=1), "PCA"), (PCA, "PCA"),
                                              (FixedOutput, "FixedOutput")])
def test_default_name_is_the_estimator_class_name(tans_class, name):
    t = TAM(tans_class, None)
    assert t.name == name
    assert t.uid.startswith("TAM-None_") and t.long_name == t.uid


def test_class_is_instantiated_and_fit_returning_none_keeps_the_clone():
    X = matrix()
    t = TAM(PCA, None).fit(X, None, list("abcd"))
    t.transform(X)
    assert t.new_column_names_ == ["PCA_0", "PCA_1", "PCA_2", "PCA_3"]
    t = TAM(FixedOutput(np.ones(40)), "f").fit(X, None, list("abcd"))
    assert isinstance(t.trans_class_obj_, FixedOutput) and t.trans_class_obj_.fitted


def test_errors_pass_and_keep_previous_outputs():
    X = matrix()
    t = TAM(PCA(n_components=2), "pca").fit(X, None, list("abcd"))
    t.transform(X)
    with pytest.raises(IndexError):
        t.transform(X[:, :2])
    assert t.new_column_names_ == ["pca_0", "pca_1"]


def test_representation():
    t = TAM(PCA(n_components=2), "pca")
    assert repr(t).startswith("kestro_libs.taviron.transforms.varnel.TAM(tans_class=")
