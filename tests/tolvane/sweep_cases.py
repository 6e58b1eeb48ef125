"""tolvane's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x. Every callable starts from the generic entry (x for
each required parameter, self included); entries that reach deeper into a
function belong here. Its odd inputs add the columns and matrices the label
maps, lookups and group-by aggregations meet (test_native_paths_match_reference.py
also checks the answers for these against Python and pandas)."""
import numpy as np
import pandas as pd

from kestro_libs.taviron.transforms import tolvane
from support.generic_sweep import generic_calls
from support.odd_inputs import SubArray, read_only

MODULE = tolvane
S = tolvane.StringLabeler

CALLS = generic_calls(tolvane)


def fitted_labeler(x):
    width = x.shape[1] if getattr(x, "ndim", 0) == 2 else 0
    return S(col_dtypes=["object"] * width).fit(x, None)


# The label maps built from x's cells and looked up for them.
CALLS["StringLabeler.get_labels"] = [CALLS["StringLabeler.get_labels"],
                                     lambda x: S.get_labels(x, {"a b": 0, "cd": 1, None: 2})]
CALLS["StringLabeler.fit"] = [CALLS["StringLabeler.fit"], fitted_labeler]
CALLS["StringLabeler.transform"] = [CALLS["StringLabeler.transform"],
                                    lambda x: fitted_labeler(x).transform(x)]

def masked(values, mask):
    return np.ma.MaskedArray(np.array(values, dtype=object), mask=mask)


def object_matrix(rows):
    """An object matrix holding the cells of `rows` as they are."""
    out = np.empty((len(rows), len(rows[0])), dtype=object)
    for i, row in enumerate(rows):
        for j, value in enumerate(row):
            out[i, j] = value
    return out


# Columns for the label maps and lookups.
COLUMNS = {
    "empty object": np.array([], dtype=object),
    "0-d object": np.array("a", dtype=object),
    "2-d object": np.array([["a", "b"], ["b", "a"]], dtype=object),
    "read-only object": read_only(np.array(["a", None, 1], dtype=object)),
    "reversed object": np.array(["a", "b", "c"], dtype=object)[::-1],
    "mixed objects": np.array(["a", 1, None, np.nan, 2.5, (1,), b"x"], dtype=object),
    "fixed-width text": np.array(["ab", "cd"]),
    "datetime64": np.array(["2020-01-01", "NaT"], dtype="datetime64[ns]"),
    "float": np.array([1.0, np.nan, 2.0]),
    "list": ["a", "b"],
    "series": pd.Series(["a", None, "a"]),
    "masked object": masked(["a", "b", None, "a"], [False, True, False, False]),
    "subclassed object": np.array(["a", "b", None, "a"], dtype=object).view(SubArray),
}

# Matrices for the group-by aggregations and the frequency count.
MATRICES = {
    "empty": np.empty((0, 2)),
    "one row": np.array([[1.0, 2.0]]),
    "read-only": read_only([[1.0, 2.0], [1.0, np.inf], [np.nan, 1.0]]),
    "infinite keys": np.array([[np.inf, 1.0], [-np.inf, 2.0], [np.inf, 3.0]]),
    "int extremes": np.array([[np.iinfo(np.int64).min, np.iinfo(np.int64).max],
                              [np.iinfo(np.int64).max, np.iinfo(np.int64).min]]),
    "signed zeros": np.array([[0.0, 1.0], [-0.0, 2.0], [1.0, 3.0]]),
    "all keys missing": np.array([[np.nan, 1.0], [np.nan, 2.0]]),
    "uint64": np.array([[0, 2**64 - 1], [1, 5]], dtype=np.uint64),
    "complex": np.array([[1 + 1j, 2j]]),
    "3-d": np.zeros((2, 2, 2)),
    # Which zero a group's median gives: pandas' own, for odd and even counts.
    "-0.0 then 0.0": np.array([[1.0, -0.0], [1.0, 0.0], [2.0, 5.0]]),
    "0.0 then -0.0": np.array([[1.0, 0.0], [1.0, -0.0], [2.0, 5.0]]),
    "-0.0, 0.0, 0.0": np.array([[1.0, -0.0], [1.0, 0.0], [1.0, 0.0]]),
    "0.0, -0.0, -0.0": np.array([[1.0, 0.0], [1.0, -0.0], [1.0, -0.0]]),
    "-0.0, 0.0, 1.0, -1.0": np.array([[1.0, -0.0], [1.0, 0.0], [1.0, 1.0], [1.0, -1.0]]),
    "-0.0 alone": np.array([[1.0, -0.0], [2.0, 3.0]]),
    # Orderings on which a selection around the value at the middle position
    # takes quadratic time, one around a zero median of both signs.
    "ascending, the maximum at the middle": np.column_stack([np.ones(41), np.r_[0:20, 1e18, 21:41]]),
    "descending, the minimum at the middle": np.column_stack([np.ones(40), np.r_[40:20:-1, -1e18, 19:0:-1]]),
    "ascending around zeros of both signs, the maximum at the middle":
        np.column_stack([np.ones(40), np.r_[-20:-3, -0.0, 0.0, -0.0, 1e18, 0.0, -0.0, 3:20]]),
    "a key whose values are all missing": np.array([[1.0, np.nan], [2.0, 3.0], [1.0, np.nan]]),
    "int64 beyond 2**53": np.array([[2**62 + 1, 2**62 + 1], [2**62 + 3, 1], [2**62 + 1, -5]]),
    # pandas looks these keys up only when they are the fitted ones in order.
    "float128 keys": np.array([[1.0, 2.0], [2.0, 3.0]], dtype=np.float128),
    "object ints with None and pd.NA": object_matrix([[1, 5], [2, None], [1, pd.NA], [3, 2**62 + 1]]),
    "object ints beyond int64": object_matrix([[1, 2**64 + 1], [2, None], [1, -2**70]]),
    "object bools with pd.NA": object_matrix([[True, pd.NA], [False, True], [True, False]]),
    "masked": np.ma.MaskedArray([[1.0, 2.0], [2.0, 3.0], [1.0, 4.0]],
                                mask=[[False, False], [True, False], [False, True]]),
    "subclassed": np.array([[1.0, 2.0], [2.0, 3.0], [1.0, 4.0]]).view(SubArray),
    "masked text keys": np.ma.MaskedArray(object_matrix([["a", 1.0], ["b", 2.0], ["a", 4.0]]),
                                          mask=[[False, False], [True, False], [False, True]]),
    "subclassed text keys": object_matrix([["a", 1.0], ["b", 2.0], ["a", 4.0]]).view(SubArray),
}

EXTRA_INPUTS = {**{f"column {label}": value for label, value in COLUMNS.items()},
                **{f"matrix {label}": value for label, value in MATRICES.items()}}
