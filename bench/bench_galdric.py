"""galdric's normalized_gini_coefficient on a million binary rows against
scikit-learn's roc_auc_score on the same data. On binary targets without
tied predictions the coefficient is 2 * AUC - 1, so both sides answer the
same question (a ranking of the rows by prediction)."""
import numpy as np
from harness import Case
from sklearn.metrics import roc_auc_score

from kestro_libs.sklearn import galdric

ROWS = 1_000_000


def cases():
    rng = np.random.default_rng(20240601)
    y = rng.integers(0, 2, ROWS)
    score = y * 0.3 + rng.random(ROWS)  # informative, continuous scores
    ngc = galdric.CustomScorers.normalized_gini_coefficient
    assert abs(ngc(y, score) - (2 * roc_auc_score(y, score) - 1)) < 1e-9
    yield Case("galdric.normalized_gini_coefficient (1e6 rows)",
               ours=lambda: ngc(y, score),
               baseline=lambda: roc_auc_score(y, score),
               baseline_name="sklearn.metrics.roc_auc_score", repeat=5)
