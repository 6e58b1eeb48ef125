"""Every quendry function, fed odd inputs, answers or raises an ordinary
exception; none crashes the interpreter or changes what it was given.

The calls are quendry's entries of the package-wide sweep (sweep_cases.py);
here they also meet inputs that matter to this module: object columns of
shape (n, 1), bytes, read-only and strided object columns."""
import copy
import importlib.util
import pathlib
import warnings

import numpy as np
import pytest

HERE = pathlib.Path(__file__).resolve().parent


def _load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_sweep = _load("quendry_hostile_inputs", HERE.parent / "common" / "test_hostile_input.py")
_cases = _load("quendry_sweep_cases", HERE / "sweep_cases.py")

EXTRA_INPUTS = {
    "column (n, 1) of objects": np.array(["?", 1, None, "a"], dtype=object).reshape(-1, 1),
    "bytes": np.array([b"1", b"?", b""]),
    "mixed with bytes and dates": np.array([b"x", "1", np.datetime64("2020-01-01"), True, -0.0],
                                           dtype=object),
    "read-only objects": _sweep.read_only(np.array(["1", "?", "x"], dtype=object)),
    "strided objects": np.array(["1", "a", "?", "b", "-", "2.5"], dtype=object)[::-2],
    "unhashable cells": np.array([[1], {2: 3}, "?"], dtype=object),
}
# Until the package-wide sweep reads sweep_cases.py itself, run every input here.
INPUTS = EXTRA_INPUTS if hasattr(_sweep, "load_sweep_tables") else {**_sweep.INPUTS,
                                                                   **EXTRA_INPUTS}
CASES = [(name, i) for name, calls in _cases.CALLS.items()
         for i in range(len(calls) if isinstance(calls, list) else 1)]


@pytest.mark.parametrize("name, index", CASES, ids=[f"{n}#{i}" for n, i in CASES])
def test_odd_input_gives_an_answer_or_an_exception(name, index):
    calls = _cases.CALLS[name]
    call = calls[index] if isinstance(calls, list) else calls
    for label, value in INPUTS.items():
        before = value.copy() if hasattr(value, "copy") else copy.copy(value)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                call(value)
            except SystemError as error:
                pytest.fail(f"{name} on {label}: SystemError {error}")
            except Exception:
                pass
        assert _sweep.same(value, before), f"{name} changed the input {label}"


def test_cells_rebound_while_python_code_runs():
    """A cell whose __hash__ replaces cells of the column being read: the
    loops hold each cell while Python code runs, so nothing is freed under
    them."""
    from kestro_libs.utils import quendry

    column = np.empty(3, dtype=object)

    class Rebinding:
        def __hash__(self):
            column[0] = "x" * 10
            column[1] = "y" * 10
            return 1

        def __eq__(self, other):
            return False

    calls = [
        lambda: quendry.numpy_isin(column, ["?", 1]),
        lambda: quendry.numpy_compute_missing_indicator(column, ["?", 1, np.nan]),
        lambda: quendry.indicator_mask({1}, column),
    ]
    for call in calls:
        column[:] = [Rebinding(), Rebinding(), "?"]
        call()
    column[:] = [Rebinding(), Rebinding(), "?"]
    with pytest.raises(TypeError):
        quendry.numpy_isintstr(column, [Rebinding()])
