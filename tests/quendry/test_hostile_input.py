"""Every quendry function, fed the odd inputs of the package-wide sweep,
answers or raises an ordinary exception; none crashes the interpreter or
changes what it was given (none of these works in place)."""
import copy
import importlib.util
import pathlib
import warnings

import numpy as np
import pytest

from kestro_libs.utils import quendry

_spec = importlib.util.spec_from_file_location(
    "hostile_inputs", pathlib.Path(__file__).parents[1] / "common" / "test_hostile_input.py")
_sweep = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_sweep)

INPUTS = {
    **_sweep.INPUTS,
    "column (n, 1) of objects": np.array(["?", 1, None, "a"], dtype=object).reshape(-1, 1),
    "bytes": np.array([b"1", b"?", b""]),
    "mixed with bytes and dates": np.array([b"x", "1", np.datetime64("2020-01-01"), True, -0.0],
                                           dtype=object),
    "read-only objects": _sweep.read_only(np.array(["1", "?", "x"], dtype=object)),
    "strided objects": np.array(["1", "a", "?", "b", "-", "2.5"], dtype=object)[::-2],
}

Q = quendry
M = Q.global_missing_values_reference_list
CALLS = {
    "numpy_flatten_column": lambda x: Q.numpy_flatten_column(x),
    "numpy_remove_second_dim": lambda x: Q.numpy_remove_second_dim(x),
    "numpy_isin": lambda x: Q.numpy_isin(x, M),
    "numpy_isin numbers": lambda x: Q.numpy_isin(x, [-1, 1.5, True, None]),
    "indicator_mask": lambda x: Q.indicator_mask({"?", 1}, x),
    "numpy_putmask": lambda x: Q.numpy_putmask(x, np.zeros(np.shape(x), bool), 0),
    "numpy_replace_values": lambda x: Q.numpy_replace_values(x, 0, M),
    "numpy_replace_values inverted": lambda x: Q.numpy_replace_values(x, 0, [["a"]], True),
    "numpy_compute_missing_indicator": lambda x: Q.numpy_compute_missing_indicator(x, M),
    "isint": lambda x: Q.isint(x),
    "isfloat": lambda x: Q.isfloat(x),
    "numpy_isintstr": lambda x: Q.numpy_isintstr(x, M),
    "get_unique_values": lambda x: Q.get_unique_values(x, [np.nan], return_counts=True),
    "get_unique_values entry-wise": lambda x: Q.get_unique_values(
        x, fast_str_conversion_flag=False),
    "numpy_column_float2str": lambda x: Q.numpy_column_float2str(x),
    "numpy_whatis": lambda x: Q.numpy_whatis(x, M, return_stats_flag=True),
    "numpy_whatis without markers": lambda x: Q.numpy_whatis(x),
    "numpy_get_categories": lambda x: Q.numpy_get_categories(x, [0, 1], M),
    "compress_string": lambda x: Q.compress_string(x, "hash"),
    "numpy_is_column_datetime": lambda x: Q.numpy_is_column_datetime(x),
    "monotonic": lambda x: Q.numpy_is_column_monotonic_increasing(x),
    **{name: (lambda fn: lambda x: fn(x))(getattr(Q.FCplus, name)) for name in [
        "is_column_positive", "is_column_non_negative", "is_column_not_all_non_negative",
        "is_column_lt80pc_unique_int", "is_column_constant", "is_column_epoch",
        "is_column_distance", "is_column_string_in_datetime_format"]},
}


@pytest.mark.parametrize("call", CALLS)
def test_odd_input_gives_an_answer_or_an_exception(call):
    for label, value in INPUTS.items():
        before = value.copy() if hasattr(value, "copy") else copy.copy(value)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                CALLS[call](value)
            except Exception:
                pass
        assert _sweep.same(value, before), f"{call} changed the input {label}"
