"""Sparse input beside the form that reads it fastest.

is_all_missing on a column of 1e7 NaN held as a one-column csc matrix (in
canonical storage, its stored values read in place) against the same call on
the dense column.

ColumnSelector.transform selecting half the columns of a sparse matrix of
random values (10% stored) in a format whose own indexing is slow, coo_array
and dok (indexed through one compressed copy) and lil (its own indexing),
against the same call on the csr matrix of the same values; 1e5 x 100 and
1e6 x 10.

is_positive, is_non_negative and is_not_all_non_negative on a 1e6 x 10
matrix of 1e6 stored values in csr, csc and coo: in canonical storage (read
in place) and not (each stored value followed by an explicit zero in the
same cell, and a coo built from its coordinates, which scipy cannot tell
canonical: read through one compressed-row copy), against the same call on
the canonical csr.
"""
import numpy as np
import scipy.sparse as sp

from harness import Case
from kestro_libs.transformers import exportable
from kestro_libs.utils import prandel

ROWS = 10_000_000
SHAPES = [(100_000, 100, "1e5 x 100"), (1_000_000, 10, "1e6 x 10")]


def cases():
    yield from sign_predicate_cases()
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


def with_explicit_zeros(X):
    """X (csr or csc) stored non-canonically: each stored value followed by an
    explicit zero in the same cell, which scipy sums back to the value."""
    data = np.repeat(X.data, 2)
    data[1::2] = 0
    return type(X)((data, np.repeat(X.indices, 2), X.indptr * 2), shape=X.shape)


def sign_predicate_forms():
    rows, columns = 1_000_000, 10
    csr = sp.random(rows, columns, density=0.1, format="csr", random_state=1,
                    data_rvs=lambda n: np.random.default_rng(1).random(n) + 0.5)
    coo = csr.tocoo()
    order = np.random.default_rng(2).permutation(coo.nnz)
    yield "csr", csr
    yield "csc", csr.tocsc()
    yield "coo", coo
    yield "csr non-canonical", with_explicit_zeros(csr)
    yield "csc non-canonical", with_explicit_zeros(csr.tocsc())
    yield "coo non-canonical", sp.coo_matrix((coo.data[order], (coo.row[order], coo.col[order])),
                                             shape=coo.shape)


def sign_predicate_cases():
    forms = dict(sign_predicate_forms())
    csr = forms["csr"]
    for name in ["is_positive", "is_non_negative", "is_not_all_non_negative"]:
        predicate = getattr(prandel, name)
        for label, X in forms.items():
            yield Case(
                name=f"prandel {name}, 1e6 x 10 {label}",
                ours=lambda X=X, predicate=predicate: predicate(X),
                baseline=lambda predicate=predicate: predicate(csr),
                baseline_name="the same call on the canonical csr",
                repeat=7,
            )

