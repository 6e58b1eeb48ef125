"""Sparse input beside the form that reads it fastest.

is_all_missing on a column of 1e7 NaN held as a one-column csc matrix (in
canonical storage, its stored values read in place) against the same call on
the dense column.

ColumnSelector.transform selecting half the columns of a sparse matrix of
random values (10% stored) in a format whose own indexing is slow, coo_array
and dok (indexed through one compressed copy) and lil (its own indexing),
against the same call on the csr matrix of the same values; 1e5 x 100 and
1e6 x 10.
"""
import numpy as np
import scipy.sparse as sp

from harness import Case
from kestro_libs.transformers import exportable

ROWS = 10_000_000
SHAPES = [(100_000, 100, "1e5 x 100"), (1_000_000, 10, "1e6 x 10")]


def cases():
    dense = np.full(ROWS, np.nan)
    column = sp.csc_matrix(dense.reshape(-1, 1))
    yield Case(
        name="exportable is_all_missing, 1e7 NaN, csc column",
        ours=lambda: exportable.is_all_missing(column, [np.nan]),
        baseline=lambda: exportable.is_all_missing(dense, [np.nan]),
        baseline_name="the same call on the dense column",
    )
    for rows, columns, shape in SHAPES:
        csr = sp.random(rows, columns, density=0.1, format="csr", random_state=0)
        step = exportable.ColumnSelector(list(range(0, columns, 2)))
        for form in ["coo_array", "dok_array", "lil_array"]:
            X = getattr(sp, form)(csr)
            yield Case(
                name=f"exportable ColumnSelector.transform, {form} {shape}",
                ours=lambda X=X: step.transform(X),
                baseline=lambda: step.transform(csr),
                baseline_name="the same call on csr",
                repeat=3 if form == "coo_array" else 1,
            )
