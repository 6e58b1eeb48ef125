"""The estimator and n-ary transforms against plain loops doing the same work.

TGen with numpy's multiply as a 2-argument function over a 1e4 x 40 float
matrix (1,560 ordered pairs), against a bare loop that multiplies the same
pairs and concatenates the columns. TB1 with StandardScaler over 200 columns
(fit and transform), against one StandardScaler fitted per column in a
Python loop. TGen with numpy's add under the name "sum" against the same
kind of loop. TB1 with StandardScaler over 200 columns of 1e5 rows on a pool
of two workers against its own serial path."""
from types import SimpleNamespace

import numpy as np
from harness import Case
from sklearn.preprocessing import StandardScaler

from kestro_libs.taviron.transforms.varnel import TB1, TGen


def bare_pairs(X, pairs, fun=np.multiply):
    cols = [fun(X[:, a], X[:, b])[:, None] for a, b in pairs]
    return np.concatenate([X] + cols, axis=1)


def graph(multiprocessing):
    """The smallest transformation graph for predicate-free transforms: no cap,
    the pool switch as given (a SimpleNamespace pickles for the workers)."""
    return SimpleNamespace(max_feature_generate_one_node=None, multiprocessing=multiprocessing)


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

    tsum = TGen(np.add, "sum", 2, [["numeric"], ["numeric"]], [[], []])
    tsum.fit(X, None, names, dtypes)
    sum_pairs = tsum.candidates_
    assert np.array_equal(tsum.transform(X), bare_pairs(X, sum_pairs, np.add))
    yield Case(f"TGen add, {len(sum_pairs)} pairs (1e4 x 40)",
               ours=lambda: tsum.transform(X),
               baseline=lambda: bare_pairs(X, sum_pairs, np.add),
               baseline_name="numpy add loop + concatenate", repeat=3)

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

    # The pool path against the serial path: TB1 over 200 columns of 1e5 rows.
    T = rng.normal(3.0, 2.0, (100_000, 200))
    serial = TB1(StandardScaler, "stdscaler", ["numeric"], [], graph(False)).fit(
        T, None, wide_names, [T.dtype] * 200)
    pooled = TB1(StandardScaler, "stdscaler", ["numeric"], [], graph(True)).fit(
        T, None, wide_names, [T.dtype] * 200)
    assert np.array_equal(pooled.transform(T, n_jobs=2), serial.transform(T))
    yield Case("TB1 StandardScaler pool n_jobs=2 (200 columns, 1e5 x 200)",
               ours=lambda: pooled.transform(T, n_jobs=2),
               baseline=lambda: serial.transform(T),
               baseline_name="the same transform on the serial path", repeat=2)
