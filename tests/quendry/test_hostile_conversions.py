"""More odd inputs for the column selection, the conversions, the column
compression and the FCplus column, dataset and detector tests (their entries
in sweep_cases.py), and the whitespace compression, which works in place."""
import copy
import importlib.util
import pathlib
import warnings

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry

HERE = pathlib.Path(__file__).resolve().parent
_spec = importlib.util.spec_from_file_location("conversions_sweep_cases", HERE / "sweep_cases.py")
_cases = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_cases)
_spec = importlib.util.spec_from_file_location(
    "conversions_hostile_inputs", HERE.parent / "common" / "test_hostile_input.py")
_sweep = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_sweep)

MORE_INPUTS = {
    "bytes with blanks": np.array([b"1", b"? x", b""]),
    "non-ascii bytes in objects": np.array([b"\xff x", "1"], dtype=object),
    "surrogate": np.array(["a\ud800 b", "1.5"], dtype=object),
    "read-only objects": _sweep.read_only(np.array(["1 2", "?", "x y"], dtype=object)),
    "strided objects": np.array(["1", "a b", "?", "b", "-", "2.5"], dtype=object)[::-2],
    "void": np.zeros(2, dtype="V3"),
    "huge ints": np.array([10 ** 30, -(10 ** 30)], dtype=object),
    "frame of text": pd.DataFrame({"s": ["Male", "Female", None]}),
    "frame of dates": pd.DataFrame({"t": pd.to_datetime(["2020-01-01", None])}),
}
NAMES = ["numpy_select_columns", "numpy_permute_array", "numpy_floatstr2float",
         "numpy_boolean2float", "convert_float32", "compress_str_column"] + [
    name for name in _cases.CALLS if name.startswith("FCplus.") and name not in (
        "FCplus.is_column_datetime", "FCplus.is_column_positive", "FCplus.is_column_non_negative",
        "FCplus.is_column_not_all_non_negative", "FCplus.is_column_lt80pc_unique_int",
        "FCplus.is_column_constant", "FCplus.is_column_epoch", "FCplus.is_column_distance",
        "FCplus.is_column_string_in_datetime_format", "FCplus.is_column_longitude",
        "FCplus.is_column_latitude")]


@pytest.mark.parametrize("label", MORE_INPUTS)
@pytest.mark.parametrize("name", NAMES)
def test_more_odd_input(name, label):
    value = MORE_INPUTS[label]
    before = value.copy()
    calls = _cases.CALLS[name]
    for call in calls if isinstance(calls, list) else [calls]:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                call(value)
            except Exception:
                pass
    assert _sweep.same(value, before)


@pytest.mark.parametrize("label", list(_sweep.INPUTS) + list(MORE_INPUTS))
def test_whitespace_compression_of_odd_input(label):
    value = {**_sweep.INPUTS, **MORE_INPUTS}[label]
    work = value.copy() if hasattr(value, "copy") else copy.copy(value)
    try:
        result = quendry.compress_str_column(work, quendry.global_missing_values_reference_list)
    except Exception:
        return
    if isinstance(work, np.ndarray) and work.dtype.kind in "OSUV":
        assert result is work
