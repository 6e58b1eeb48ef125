"""The estimator and n-ary transforms against plain loops doing the same work.

TGen with numpy's multiply as a 2-argument function over a 1e4 x 40 float
matrix (1,560 ordered pairs), against a bare loop that multiplies the same
pairs and concatenates the columns. TB1 with StandardScaler over 200 columns
(fit and transform), against one StandardScaler fitted per column in a
Python loop."""
import numpy as np
from harness import Case
from sklearn.preprocessing import StandardScaler

from kestro_libs.taviron.transforms.varnel import TB1, TGen


def bare_pairs(X, pairs):
    cols = [np.multiply(X[:, a], X[:, b])[:, None] for a, b in pairs]
    return np.concatenate([X] + cols, axis=1)


def per_column_scalers(X):
    cols = []
    for c in range(X.shape[1]):
        column = X[:, c].reshape(-1, 1)
        cols.append(StandardScaler().fit(column).transform(column))
    return np.concatenate([X] + cols, axis=1)


def cases():
    rng = np.random.default_rng(12)

    X = rng.uniform(0.5, 2.0, (10_000, 40))
    names = [f"f{j}" for j in range(40)]
    dtypes = [X.dtype] * 40
    tgen = TGen(np.multiply, "times", 2, [["numeric"], ["numeric"]], [[], []])
    tgen.fit(X, None, names, dtypes)
    pairs = tgen.candidates_
    assert len(pairs) == 1560
    assert np.array_equal(tgen.transform(X), bare_pairs(X, pairs))
    yield Case("TGen multiply, 1560 ordered pairs (1e4 x 40)",
               ours=lambda: tgen.transform(X),
               baseline=lambda: bare_pairs(X, pairs),
               baseline_name="numpy multiply loop + concatenate", repeat=3)

    W = rng.normal(3.0, 2.0, (2_000, 200))
    wide_names = [f"w{j}" for j in range(200)]
    wide_dtypes = [W.dtype] * 200

    def tb1_fit_transform():
        t = TB1(StandardScaler, "stdscaler", ["numeric"], [])
        return t.fit(W, None, wide_names, wide_dtypes).transform(W)

    assert np.allclose(tb1_fit_transform(), per_column_scalers(W))
    yield Case("TB1 StandardScaler fit+transform, 200 columns (2e3 x 200)",
               ours=tb1_fit_transform,
               baseline=lambda: per_column_scalers(W),
               baseline_name="StandardScaler per column in a loop", repeat=3)
