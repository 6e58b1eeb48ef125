"""is_positive, is_non_negative and is_not_all_non_negative."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel

nan = np.nan

# (column, is_positive, is_non_negative)
CASES = [
    (np.array([1, 2]), True, True),
    (np.array([0, 1]), False, True),
    (np.array([-1, 5]), False, False),
    (np.array([nan, 1.0]), False, False),  # numpy's minimum of an array is NaN
    (pd.Series([nan, 1.0]), True, True),  # a Series skips NaN
    (pd.Series([0.0, nan]), False, True),
    (pd.DataFrame({"a": [1.0, nan]}), True, True),
    (pd.DataFrame({"a": [-1, 3]}), False, False),
    (pd.DataFrame({"a": [nan, nan]}), False, False),
    (pd.Series([None, None], dtype="Int64"), False, False),  # minimum is pd.NA
    (pd.Series([3, None], dtype="Int64"), True, True),
]


@pytest.mark.parametrize("column, positive, non_negative", CASES)
def test_minimum_tests_give_true_or_false(column, positive, non_negative):
    assert prandel.is_positive(column) is positive
    assert prandel.is_non_negative(column) is non_negative
    assert prandel.is_not_all_non_negative(column) is (not non_negative)


@pytest.mark.parametrize("name", ["is_positive", "is_non_negative", "is_not_all_non_negative"])
def test_bad_columns(name):
    fn = getattr(prandel, name)
    with pytest.raises(ValueError, match="one column; got a DataFrame of 2 columns"):
        fn(pd.DataFrame({"a": [1], "b": [2]}))
    with pytest.raises(ValueError):  # numpy has no minimum of nothing
        fn(np.array([], dtype=float))
