"""Runs a test twice: on the fast paths, then with the private switch
`_force_general_paths` of the modules named set, so that every fast path
declines and the general path answers the same case.

    general_paths = both_paths(tolvane)                 # a fixture to ask for
    general_paths = both_paths(tolvane, autouse=True)   # every test of the file
    with general_paths_only(prandel): ...               # the general paths for a block
    assert_as_general_paths(lambda: f(x), quendry)      # the fast answer is the general one
"""
import contextlib
import io
import math
import warnings

import numpy as np
import pandas as pd
import pytest

SWITCH = "_force_general_paths"


def both_paths(*modules, autouse=False):
    """A fixture, parametrised "fast paths" / "general paths", that sets the
    switch of each of `modules` for the test and yields whether it is set."""
    for module in modules:
        assert hasattr(module, SWITCH), f"{module.__name__} has no {SWITCH}"

    @pytest.fixture(autouse=autouse, params=[False, True], ids=["fast paths", "general paths"])
    def general_paths(request, monkeypatch):
        for module in modules:
            monkeypatch.setattr(module, SWITCH, request.param)
        return request.param

    return general_paths


@contextlib.contextmanager
def general_paths_only(*modules):
    """Sets the switch of each of `modules` for the block, then restores it:
    the general paths' answer beside the one a test gets."""
    before = [getattr(module, SWITCH) for module in modules]
    for module in modules:
        setattr(module, SWITCH, True)
    try:
        yield
    finally:
        for module, value in zip(modules, before):
            setattr(module, SWITCH, value)


def outcome(call):
    """("answer", what `call()` returns) or ("raises", the type of the
    exception it raises), with whatever it prints or warns swallowed."""
    try:
        with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return "answer", call()
    except Exception as error:  # the outcome under test
        return "raises", type(error)


def same_answer(a, b, depth=0):
    """Whether two answers are the same: the same types throughout, arrays of
    the same class, dtype, shape, cells (and mask, for masked arrays), pandas
    objects with the same index, name and dtypes, floats equal with NaN as
    NaN and -0.0 apart from 0.0, other objects equal or, when they compare by
    identity (estimators), with the same attributes."""
    if type(a) is not type(b) or depth > 20:
        return type(a) is type(b)
    if isinstance(a, np.ndarray):
        cells = np.ma.getdata(a), np.ma.getdata(b)
        return (a.dtype == b.dtype and a.shape == b.shape
                and np.array_equal(np.ma.getmaskarray(a), np.ma.getmaskarray(b))
                and same_answer(cells[0].ravel().tolist(), cells[1].ravel().tolist(), depth + 1))
    if isinstance(a, (pd.Series, pd.DataFrame)):
        return (same_answer(a.index, b.index, depth + 1) and same_answer(a.to_numpy(), b.to_numpy(), depth + 1)
                and same_answer(list(a.dtypes) if isinstance(a, pd.DataFrame) else a.dtype,
                                list(b.dtypes) if isinstance(b, pd.DataFrame) else b.dtype, depth + 1)
                and same_answer(list(a.columns) if isinstance(a, pd.DataFrame) else a.name,
                                list(b.columns) if isinstance(b, pd.DataFrame) else b.name, depth + 1))
    if isinstance(a, pd.Index):
        return a.dtype == b.dtype and same_answer(a.tolist(), b.tolist(), depth + 1)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same_answer(x, y, depth + 1) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_answer(a[k], b[k], depth + 1) for k in a)
    if isinstance(a, (float, np.floating)):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if a is b:
        return True
    if type(a).__eq__ is object.__eq__ and hasattr(a, "__dict__"):
        return same_answer(vars(a), vars(b), depth + 1)
    try:
        return bool(a == b)
    except Exception:  # noqa: BLE001 - no truth value: not the same
        return False


def assert_as_general_paths(call, *modules):
    """`call()` on the fast paths gives what it gives with the switch of each
    of `modules` set (same_answer, or an exception of the same type). `call`
    runs twice: one that changes its input by design copies it first."""
    with general_paths_only(*modules):
        expected = outcome(call)
    got = outcome(call)
    assert got[0] == expected[0], f"{got[1]!r} where the general paths give {expected[1]!r}"
    if got[0] == "raises":
        assert got[1] is expected[1], f"{got[1].__name__} where the general paths raise {expected[1].__name__}"
    else:
        assert same_answer(got[1], expected[1]), f"{got[1]!r} where the general paths give {expected[1]!r}"
