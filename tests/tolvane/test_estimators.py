"""NXOR, ClusterDBSCAN and IsolationForestAnomaly."""
import numpy as np
import pytest
import sklearn
from sklearn.cluster import DBSCAN
from sklearn.ensemble import IsolationForest
from sklearn.neighbors import KNeighborsClassifier
from sklearn.preprocessing import StandardScaler

from kestro_libs.taviron.transforms import tolvane


@pytest.fixture
def blobs():
    rng = np.random.default_rng(3)
    centres = np.array([[0.0, 0.0, 0.0], [8.0, 8.0, 8.0]])
    points = np.concatenate([c + rng.normal(scale=0.3, size=(60, 3)) for c in centres])
    return np.concatenate([points, [[30.0, -30.0, 30.0]]])


@pytest.mark.parametrize("X", [
    np.array([[1, 10], [2, 20], [6, 60]]),
    np.array([[1.5, -2.0, 9.0], [0.5, 4.0, 9.0]]),
    np.array([[1, 2], [3, 4]], dtype=np.float32),
])
def test_nxor_is_the_product_of_centred_columns(X):
    fitted = tolvane.NXOR()
    assert fitted.fit(X) is fitted
    assert fitted.m1 == np.mean(X[:, 0]) and fitted.m2 == np.mean(X[:, 1])
    out = fitted.transform(X)
    np.testing.assert_array_equal(out, (X[:, 0] - np.mean(X[:, 0])) * (X[:, 1] - np.mean(X[:, 1])))
    assert out.shape == (X.shape[0],)


def test_nxor_edge_cases():
    constant = np.array([[3.0, 4.0]] * 4)
    assert tolvane.NXOR().fit(constant).transform(constant).tolist() == [0.0] * 4
    with_nan = np.array([[1.0, 2.0], [np.nan, 3.0]])
    assert np.isnan(tolvane.NXOR().fit(with_nan).transform(np.array([[1.0, 1.0]]))).all()
    with pytest.raises(IndexError):
        tolvane.NXOR().fit(np.array([[1.0], [2.0]]))
    with pytest.raises(AttributeError):
        tolvane.NXOR().transform(constant)


def test_cluster_dbscan_matches_its_recipe(blobs):
    fitted = tolvane.ClusterDBSCAN()
    assert fitted.fit(blobs, y=np.zeros(len(blobs))) is fitted
    assert list(vars(fitted)) == ["scaler", "knn"]
    assert isinstance(fitted.scaler, StandardScaler) and isinstance(fitted.knn, KNeighborsClassifier)
    assert fitted.knn.n_neighbors == 7
    scaled = StandardScaler().fit_transform(blobs)
    labels = DBSCAN(min_samples=10).fit(scaled).labels_
    expected = KNeighborsClassifier(n_neighbors=7).fit(scaled, labels).predict(scaled)
    out = fitted.transform(blobs)
    assert out.shape == (len(blobs), 1)
    np.testing.assert_array_equal(out[:, 0], expected)
    assert len(set(out[:, 0])) >= 2


def test_cluster_dbscan_under_scikit_learns_pandas_output(blobs):
    expected = tolvane.ClusterDBSCAN().fit(blobs).transform(blobs)
    with sklearn.config_context(transform_output="pandas"):
        fitted = tolvane.ClusterDBSCAN().fit(blobs)
        out = fitted.transform(blobs)
        assert isinstance(fitted.scaler.transform(blobs), np.ndarray)
    np.testing.assert_array_equal(out, expected)


def test_cluster_dbscan_without_clusters_gives_noise_everywhere():
    rng = np.random.default_rng(0)
    sparse = rng.uniform(-1000, 1000, size=(30, 6))
    out = tolvane.ClusterDBSCAN().fit(sparse).transform(rng.normal(size=(4, 6)))
    assert out.shape == (4, 1) and (out == -1).all()


def test_cluster_dbscan_errors_leave_nothing_behind():
    fitted = tolvane.ClusterDBSCAN()
    with pytest.raises(ValueError):
        fitted.fit(np.array([["a", "b"]] * 12, dtype=object))
    assert vars(fitted) == {}
    few = np.arange(10.0).reshape(5, 2)
    with pytest.raises(ValueError):  # fewer fit rows than neighbours
        fitted.fit(few).transform(few)
    with pytest.raises(AttributeError):
        tolvane.ClusterDBSCAN().transform(np.zeros((3, 2)))


def test_isolation_forest_anomaly(blobs):
    fitted = tolvane.IsolationForestAnomaly()
    assert fitted.fit(blobs) is fitted
    assert isinstance(fitted.isoforest, IsolationForest) and fitted.isoforest.random_state == 0
    out = fitted.transform(blobs)
    assert out.shape == (len(blobs), 1)
    expected = IsolationForest(random_state=0).fit(blobs).predict(blobs)
    np.testing.assert_array_equal(out[:, 0], expected)
    assert out[-1, 0] == -1 and set(out[:, 0]) <= {-1, 1}
    again = tolvane.IsolationForestAnomaly().fit(blobs).transform(blobs)
    np.testing.assert_array_equal(again, out)
    with pytest.raises(AttributeError):
        tolvane.IsolationForestAnomaly().transform(blobs)
