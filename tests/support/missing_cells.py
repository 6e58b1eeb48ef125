"""pandas' missing scalars beside NaN, and the oracle the tests hold them to:
a call given cells of pd.NA (or NaT) answers as it answers with NaN in the
same cells, or fails with the same kind of error."""
import contextlib
import io
import math

import numpy as np
import pandas as pd

# The scalars current pandas hands out for a missing cell: pd.NA from
# nullable, "string" and Arrow-backed columns, pd.NaT and numpy's NaT from
# datetime columns.
MISSING_SCALARS = {
    "pd.NA": pd.NA,
    "pd.NaT": pd.NaT,
    "numpy NaT": np.datetime64("NaT", "ns"),
}


def cells(*values, missing):
    """A one-dimensional object array of `values` in which each None stands
    for the cell `missing`."""
    column = np.empty(len(values), dtype=object)
    column[:] = [missing if value is None else value for value in values]
    return column


def outcome(call, *args):
    """("answer", what `call(*args)` returns) or ("error", the exception),
    with whatever it prints swallowed."""
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            return "answer", call(*args)
    except Exception as error:  # the outcome under test
        return "error", error


def assert_same_outcome(got, expected):
    """`got` (from pd.NA or NaT cells) matches `expected` (from NaN cells):
    equal answers, NaN equal to NaN, or errors of the same type, never the
    truth test of pd.NA."""
    (got_kind, got_value), (expected_kind, expected_value) = got, expected
    if got_kind == "error":
        assert "boolean value of NA is ambiguous" not in str(got_value)
    assert got_kind == expected_kind, f"{got_value!r} where NaN gives {expected_value!r}"
    if got_kind == "error":
        assert type(got_value) is type(expected_value), f"{got_value!r} / {expected_value!r}"
    else:
        assert same_value(got_value, expected_value), f"{got_value!r} != {expected_value!r}"


def same_value(a, b):
    """Equal values: arrays of the same shape and equal cells, sequences item
    by item, a missing value (a value kept as it was, such as a class of
    getClasses) equal to NaN."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        return a.shape == b.shape and all(same_value(x, y) for x, y in zip(a.ravel().tolist(), b.ravel().tolist()))
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(same_value(x, y) for x, y in zip(a, b))
    if isinstance(b, float) and math.isnan(b):
        return (a is pd.NA or a is pd.NaT or (isinstance(a, np.datetime64) and np.isnat(a))
                or (isinstance(a, float) and math.isnan(a)))
    return bool(a == b) and type(a) is type(b)
