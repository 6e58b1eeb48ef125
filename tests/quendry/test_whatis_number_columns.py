"""numpy_whatis on object columns of Python numbers, bools and missing cells
(what `to_numpy(dtype=object)` of a numeric, nullable or boolean frame
gives), against the general route (the module's switch set): the same
markers, kind and statistics, cell for cell and type for type, or the same
error. The columns whose answer numpy's object sort chooses (a missing cell
left among the values, equal values of different types, both zeros when the
distinct values are returned) go the general way on both paths; the others
are counted without numpy.unique."""
import contextlib
import decimal
import io
import math
import sys

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry
from support.general_paths import both_paths, general_paths_only

general_paths = both_paths(quendry, autouse=True)

NAN = float("nan")
M = quendry.global_missing_values_reference_list


def obj(*values):
    column = np.empty(len(values), dtype=object)
    column[:] = list(values)
    return column


class Float(float):
    pass


class Int(int):
    pass


def _random_column(seed, rows, pool, missing=(), missing_share=0.05):
    rng = np.random.default_rng(seed)
    column = obj(*[pool[k] for k in rng.integers(0, len(pool), rows)])
    if missing:
        holes = np.flatnonzero(rng.random(rows) < missing_share)
        for k, row in enumerate(holes):
            column[row] = missing[k % len(missing)]
    return column


def _fresh(values):
    """Each value as a new object, as a frame's to_numpy(dtype=object) hands
    them out."""
    return [type(v)(v) if type(v) in (int, float) else v for v in values]


# Columns the fast path answers (or declines: the oracle holds either way).
COLUMNS = {
    "floats, 2 decimals, pd.NA": _random_column(1, 400, _fresh(np.round(np.linspace(0, 50, 120), 2).tolist()),
                                                 missing=[pd.NA]),
    "ints, pd.NA": _random_column(2, 400, _fresh(list(range(-20, 60))), missing=[pd.NA]),
    "bools, None": _random_column(3, 300, [True, False], missing=[None]),
    "int, float, bool, no equal values": obj(2, 3.5, False, 7, 7.25, -1, True, -0.5, 2, 7.25),
    "ints and integral floats, apart": obj(1, 2.0, 3, 4.0, 5, 2.0, 3),
    "every missing cell": obj(1.5, NAN, 2, None, pd.NA, pd.NaT, 2, 1.5),
    "missing cells first and last": obj(None, pd.NA, 3, 4.5, 3, NAN, pd.NaT),
    "only missing cells": obj(None, NAN, pd.NA, pd.NaT),
    "one number": obj(2.5),
    "one missing cell": obj(pd.NA),
    "infinities": obj(float("inf"), 1.5, -float("inf"), 1.5, NAN),
    "negative zero alone": obj(-0.0, 1.0, -0.0),
    "zero and negative zero": obj(0.0, -0.0, 1.0),
    "negative zero first, both zeros, missing cells": obj(-0.0, pd.NA, 0.0, 2.5, -0.0, None, 0.0, NAN),
    "only the two zeros": obj(-0.0, 0.0, -0.0),
    # numpy's sort leaves 0.0 first of the zeros, not the first zero met.
    "both zeros, the sort's choice": obj(3.0, 1.5, -0.0, -2.0, 1.5, 0.0, 1.5, -0.0, 1.5, 3.0, 1.5, -0.0, 1.5, 0.0,
                                         3.0, 3.0, 3.0, 3.0, 0.0, -0.0, -0.0, 0.0),
    "negative zero alone, missing cells": obj(None, -0.0, pd.NA, -0.0, 3.25),
    "rounded signed quantities": _random_column(
        5, 400, _fresh(np.round(np.linspace(-0.05, 0.05, 101), 2).tolist()), missing=[NAN, pd.NA]),
    "both zeros beside ints and bools": obj(0.0, 3, -0.0, True, 2.5, 7, True, -0.0),
    "both zeros and int zero": obj(0.0, -0.0, 0, 2),
    "both zeros and False": obj(-0.0, False, 0.0, 1.5),
    "both zeros and texts": obj(-0.0, "x", 0.0, "?", 2.5),
    "negative zero and int zero": obj(-0.0, 0, 2),
    "False and 0.0": obj(False, 0.0, 3),
    "1, 1.0 and True": obj(1, 1.0, True, 2),
    "True then 1": obj(True, 1, 2),
    "1.0 then 1": obj(1.0, 1, 2),
    "ints beyond 2**53": obj(2**53 + 1, float(2**53), 2**63 - 1, -2**63 + 1, 2**62 + 3, -(2**62) - 3, 0.5,
                             float(2**63), -float(2**63), 2**53 + 1, -1e300),
    "2**53 as int and float": obj(2**53, float(2**53)),
    "-2**63 as int and float": obj(-2**63, -float(2**63)),
    "int beyond 64 bits": obj(1, 2**64, 3),
    "float subclass": obj(1.5, Float(2.5)),
    "int subclass": obj(1, Int(2)),
    "numpy scalars": obj(np.float64(1.5), np.int64(2), np.bool_(True)),
    "numpy float NaN": obj(1.5, np.float64("nan")),
    "numpy NaT": obj(1.5, np.datetime64("NaT")),
    "Decimal": obj(1.5, decimal.Decimal("2.5")),
    "default markers beside numbers": obj(1, "?", 2.5, "", "-", 3, NAN),
    "texts after numbers": obj(1, 2, "x"),
    "many distinct, every type": _random_column(
        4, 3000, _fresh([k / 4 for k in range(-400, 400)] + list(range(1000, 1400)) + [2**60 + k for k in range(50)]),
        missing=[None, pd.NA, NAN, pd.NaT]),
    "one object on every row": obj(*([1.25] * 50 + [pd.NA] * 3)),
}

MARKER_LISTS = {
    "default": M,
    "none": None,
    "empty": [],
    "texts only": ["?", "-"],
    "NaN": [NAN],
    "None": [None],
    "pd.NA": [pd.NA],
    "pd.NaT": [pd.NaT],
    "numpy NaN": [np.float64("nan")],
    "numpy NaT": [np.datetime64("NaT")],
    "two null markers": [None, NAN],
    "number": [0],
    "number and NaN": [2, "?", NAN],
    "NaN and numbers": [NAN, 2.0, True, -999],
    "negative zero": [-0.0, NAN],
    "zero": [0.0],
    "False and NaN": [False, NAN],
    "wide int": [2**53 + 1, None],
    "int beyond 64 bits": [2**64, NAN],
    "Decimal": [decimal.Decimal(2), NAN],
    "tuple": ("?", NAN),
    "unhashable": [[1], NAN],
}


def _outcome(call):
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            return "answer", call()
    except Exception as error:  # the outcome compared
        return "error", (type(error), str(error))


def _same(a, b):
    """Equal as the answers of numpy_whatis must be: the same types, the
    same values (NaN as NaN, -0.0 apart from 0.0), arrays of the same dtype
    and shape, dicts with the same keys in the same order."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return (type(a) is type(b) and a.dtype == b.dtype and a.shape == b.shape
                and all(_same(x, y) for x, y in zip(a.ravel().tolist(), b.ravel().tolist())))
    if isinstance(a, dict):
        return (type(b) is dict and list(a) == list(b)
                and all(_same(a[k], b[k]) for k in a))
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    return a is b or bool(a == b)


def _assert_as_general_paths_only(call):
    with general_paths_only(quendry):
        expected = _outcome(call)
    got = _outcome(call)
    assert got[0] == expected[0], f"{got!r} where the general route gives {expected!r}"
    assert _same(got[1], expected[1]), f"{got[1]!r} where the general route gives {expected[1]!r}"


@pytest.mark.parametrize("markers", MARKER_LISTS.values(), ids=MARKER_LISTS.keys())
@pytest.mark.parametrize("column", COLUMNS.values(), ids=COLUMNS.keys())
def test_answers_as_the_general_paths_only(column, markers):
    # (stop_at_one_missing_value_flag, debug, use_dtype_str1_flag,
    # return_stats_flag): with and without the distinct values returned.
    for flags in [(False, False, True, True), (True, False, True, True), (False, False, False, True),
                  (False, False, True, False), (True, False, True, False), (False, False, False, False)]:
        _assert_as_general_paths_only(lambda: quendry.numpy_whatis(column, markers, *flags))


@pytest.mark.parametrize("layout", ["strided", "two-dimensional", "read-only", "reversed"])
@pytest.mark.parametrize("column", [COLUMNS["floats, 2 decimals, pd.NA"], COLUMNS["many distinct, every type"]],
                         ids=["floats", "every type"])
def test_layouts(column, layout):
    if layout == "strided":
        column = column[::3]
    elif layout == "two-dimensional":
        column = column.reshape(-1, 1)
    elif layout == "read-only":
        column = column.copy()
        column.flags.writeable = False
    else:
        column = column[::-1]
    before = column.copy()
    for markers in [M, None, [NAN, 2.5, 1000]]:
        _assert_as_general_paths_only(lambda: quendry.numpy_whatis(column, markers, return_stats_flag=True))
    assert _same(column, before)


def _calls_numpy_unique(call):
    """Whether `call` reaches numpy's unique (the sort of the general route)."""
    seen = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_name == "_unique1d":
            seen.append(frame)

    sys.setprofile(profile)
    try:
        call()
    finally:
        sys.setprofile(None)
    return bool(seen)


@pytest.mark.parametrize("column, markers", [
    (COLUMNS["floats, 2 decimals, pd.NA"], M),
    (COLUMNS["ints, pd.NA"], None),
    (COLUMNS["bools, None"], [None]),
    (COLUMNS["int, float, bool, no equal values"], ["?"]),
    (COLUMNS["every missing cell"], [NAN, 1.5]),
    (COLUMNS["only missing cells"], M),
    (COLUMNS["ints beyond 2**53"], M),
    (COLUMNS["many distinct, every type"], M),
])
def test_number_columns_are_counted_natively(column, markers, general_paths):
    assert _calls_numpy_unique(lambda: quendry.numpy_whatis(column, markers)) == general_paths


@pytest.mark.parametrize("column, markers, stop_at_one", [
    (COLUMNS["every missing cell"], ["?"], False),  # missing cells left among the values
    (obj(1.0, NAN, 1.0, 2.0, NAN), ["?"], False),
    (COLUMNS["1, 1.0 and True"], M, False),
    (COLUMNS["int beyond 64 bits"], M, False),
    (COLUMNS["numpy scalars"], M, False),
    (COLUMNS["bools, None"], [None, True], True),  # only the first marker found counts
])
def test_columns_numpy_would_sort_take_the_general_paths_only(column, markers, stop_at_one):
    assert _calls_numpy_unique(lambda: quendry.numpy_whatis(column, markers, stop_at_one))


def test_rebound_functions_and_debug_take_the_general_paths_only(monkeypatch, capsys):
    column = COLUMNS["floats, 2 decimals, pd.NA"]
    _, _, stats = quendry.numpy_whatis(column, M, False, True, True, True)
    assert "numpy_compute_missing_indicator():Checking for missing_value=?" in capsys.readouterr().out
    seen = []
    own = quendry.numpy_compute_missing_indicator

    def spy(*args, **kwargs):
        seen.append(args[0])
        return own(*args, **kwargs)

    monkeypatch.setattr(quendry, "numpy_compute_missing_indicator", spy)
    again = quendry.numpy_whatis(column, M, return_stats_flag=True)
    assert len(seen) == 1
    assert _same(again[2], stats)


@pytest.mark.parametrize("column", [
    COLUMNS["zero and negative zero"],
    COLUMNS["negative zero first, both zeros, missing cells"],
    COLUMNS["rounded signed quantities"],
    COLUMNS["both zeros beside ints and bools"],
], ids=["zeros", "zeros and missing cells", "rounded quantities", "zeros, ints and bools"])
def test_both_zeros_are_counted_natively_unless_the_values_are_returned(column, general_paths):
    # Both zeros are floats: the markers and the kind do not depend on which
    # one numpy keeps, the distinct values of the statistics do. (The
    # markers mark the missing cells, which would otherwise stay among the
    # values.)
    for markers in [M, [NAN, 2.5], [None, -999]]:
        assert _calls_numpy_unique(lambda: quendry.numpy_whatis(column, markers)) == general_paths
        assert _calls_numpy_unique(lambda: quendry.numpy_whatis(column, markers, return_stats_flag=True))
