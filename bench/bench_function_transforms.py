"""The function transforms against bare numpy loops doing the same work.

TA2 with numpy's multiply on a 1e4 x 60 float matrix: 3,540 ordered pairs
under a non-commutative name, 1,770 merged pairs under "product", against a
loop that multiplies the same pairs and concatenates the columns. TA1 with
numpy's log against the same kind of loop. The pool path with n_jobs=2
against the serial path on the same TA2 work (fast function, large result:
the pool loses), and on TA1 with a slow function, Python work for every cell
(slow_functions.lgamma_sums; the pool wins). TA2 product on 1e5 x 60 (60 +
1,770 columns) against scikit-learn's PolynomialFeatures(2,
interaction_only=True, include_bias=False)."""
from types import SimpleNamespace

import numpy as np
from harness import Case
from slow_functions import lgamma_sums

from sklearn.preprocessing import PolynomialFeatures

from kestro_libs.taviron.transforms.varnel import TA1, TA2

ROWS, COLUMNS = 10_000, 60


def graph(multiprocessing):
    """The smallest transformation graph for predicate-free transforms: no cap,
    the pool switch as given (a SimpleNamespace pickles for the workers)."""
    return SimpleNamespace(max_feature_generate_one_node=None, multiprocessing=multiprocessing)


def bare_pairs(X, pairs, only_new):
    cols = [np.multiply(X[:, a], X[:, b])[:, None] for a, b in pairs]
    return np.concatenate(cols if only_new else [X] + cols, axis=1)


def bare_log(X, colids):
    cols = [np.log(X[:, c])[:, None] for c in colids]
    return np.concatenate([X] + cols, axis=1)


def cases():
    rng = np.random.default_rng(11)
    X = rng.uniform(0.5, 2.0, (ROWS, COLUMNS))
    names = [f"f{j}" for j in range(COLUMNS)]
    dtypes = [X.dtype] * COLUMNS

    for label, name in [("3540 ordered pairs", "times"), ("1770 merged pairs", "product")]:
        t = TA2(np.multiply, name, ["numeric"], [], ["numeric"], []).fit(X, None, names, dtypes)
        pairs = t.colid_pairs_
        assert np.array_equal(t.transform(X), bare_pairs(X, pairs, False))
        for only_new in (False, True):
            what = "new columns only" if only_new else "appended to X"
            yield Case(f"TA2 multiply {label}, {what} (1e4 x 60)",
                       ours=lambda t=t, o=only_new: t.transform(X, return_new_cols_only=o),
                       baseline=lambda p=pairs, o=only_new: bare_pairs(X, p, o),
                       baseline_name="numpy multiply loop + concatenate", repeat=3)

    t1 = TA1(np.log, None, ["numeric"], []).fit(X, None, names, dtypes)
    yield Case("TA1 log, 60 columns (1e4 x 60)", ours=lambda: t1.transform(X),
               baseline=lambda: bare_log(X, t1.colids_),
               baseline_name="numpy log loop + concatenate", repeat=5)

    # 1e5 rows: the whole product expansion against scikit-learn's.
    big = rng.uniform(0.5, 2.0, (100_000, COLUMNS))
    wide = TA2(np.multiply, "product", ["numeric"], [], ["numeric"], []).fit(
        big, None, names, [big.dtype] * COLUMNS)
    poly = PolynomialFeatures(2, interaction_only=True, include_bias=False).fit(big)
    head = big[:1000]
    assert np.array_equal(wide.transform(head), poly.transform(head))
    yield Case("TA2 product, 60 + 1770 columns (1e5 x 60)",
               ours=lambda: wide.transform(big),
               baseline=lambda: poly.transform(big),
               baseline_name="PolynomialFeatures(2, interaction_only=True).transform", repeat=3)

    serial = TA2(np.multiply, "product", ["numeric"], [], ["numeric"], [],
                 graph(False)).fit(X, None, names, dtypes)
    pooled = TA2(np.multiply, "product", ["numeric"], [], ["numeric"], [],
                 graph(True)).fit(X, None, names, dtypes)
    assert np.array_equal(pooled.transform(X, n_jobs=2), serial.transform(X))
    yield Case("TA2 product pool n_jobs=2 (1770 pairs, 1e4 x 60)",
               ours=lambda: pooled.transform(X, n_jobs=2),
               baseline=lambda: serial.transform(X),
               baseline_name="the same transform on the serial path", repeat=2)

    slow_serial = TA1(lgamma_sums, "lgamma", ["numeric"], [], graph(False)).fit(X, None, names, dtypes)
    slow_pooled = TA1(lgamma_sums, "lgamma", ["numeric"], [], graph(True)).fit(X, None, names, dtypes)
    assert np.array_equal(slow_pooled.transform(X, n_jobs=2), slow_serial.transform(X))
    yield Case("TA1 per-cell Python function pool n_jobs=2 (60 columns, 1e4 x 60)",
               ours=lambda: slow_pooled.transform(X, n_jobs=2),
               baseline=lambda: slow_serial.transform(X),
               baseline_name="the same transform on the serial path", repeat=2)
