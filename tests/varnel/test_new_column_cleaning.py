"""The cleaning of new columns: NaN and infinities become 0 whatever their
position, dtype and memory layout, and never in the caller's matrix."""
import numpy as np
import pytest

from kestro_libs.taviron.transforms.varnel import TA1, TA2
from support import column_functions as cf

ROWS = 37  # more than one block of the native scan, plus a tail


def oracle(column):
    return np.where(np.isfinite(column), column, 0).astype(column.dtype)


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.float16, np.int64, np.uint8])
@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("position", [None, 0, 7, 8, 31, 36])
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_identity_columns_are_cleaned_on_a_copy(dtype, order, position, bad):
    X = np.asarray(np.arange(ROWS * 3).reshape(ROWS, 3) % 11, dtype=dtype, order=order)
    if position is not None and np.dtype(dtype).kind == "f":
        X[position, 1] = bad
    before = X.copy()
    t = TA1(cf.identity, "same", ["numeric", "float16", "uint8"], [])
    t.fit(X, None, ["a", "b", "c"], [X.dtype] * 3)
    out = t.transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(X, before)
    assert out.dtype == X.dtype
    for j in range(3):
        np.testing.assert_array_equal(out[:, j], oracle(X[:, j]))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_pair_results_with_non_finite_tails(dtype):
    X = np.ones((ROWS, 2), dtype=dtype)
    X[-1, 1] = 0.0
    X[9, 1] = 0.0
    t = TA2(np.true_divide, "divide", ["numeric"], [], ["numeric"], [])
    t.fit(X, None, ["a", "b"], [X.dtype] * 2)
    with np.errstate(divide="ignore"):
        out = t.transform(X, return_new_cols_only=True)
        expected = np.column_stack([oracle(X[:, 0] / X[:, 1]), oracle(X[:, 1] / X[:, 0])])
    np.testing.assert_array_equal(out, expected)

