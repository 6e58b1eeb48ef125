"""The conversions, the column compression and the FCplus column, dataset
and detector tests, fed the odd inputs of the package-wide sweep, answer or
raise an ordinary exception; none crashes the interpreter or changes what it
was given, except the whitespace compression, which works in place."""
import copy
import importlib.util
import pathlib
import warnings

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry

_spec = importlib.util.spec_from_file_location(
    "hostile_inputs", pathlib.Path(__file__).parents[1] / "common" / "test_hostile_input.py")
_sweep = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_sweep)

INPUTS = {
    **_sweep.INPUTS,
    "column (n, 1) of objects": np.array(["?", 1, None, "a"], dtype=object).reshape(-1, 1),
    "bytes": np.array([b"1", b"? x", b""]),
    "non-ascii bytes in objects": np.array([b"\xff x", "1"], dtype=object),
    "surrogate": np.array(["a\ud800 b", "1.5"], dtype=object),
    "read-only objects": _sweep.read_only(np.array(["1 2", "?", "x y"], dtype=object)),
    "strided objects": np.array(["1", "a b", "?", "b", "-", "2.5"], dtype=object)[::-2],
    "void": np.zeros(2, dtype="V3"),
    "huge ints": np.array([10 ** 30, -(10 ** 30)], dtype=object),
    "(n, 1) frame of text": pd.DataFrame({"s": ["Male", "Female", None]}),
}

Q = quendry
F = quendry.FCplus
M = Q.global_missing_values_reference_list


def frame(x):
    return x if isinstance(x, pd.DataFrame) else pd.DataFrame(x)


CALLS = {
    "numpy_select_columns": lambda x: Q.numpy_select_columns(x, [0, 0]),
    "numpy_permute_array": lambda x: Q.numpy_permute_array(x, [1, 0], 0),
    "numpy_permute_array rows": lambda x: Q.numpy_permute_array(x, [1, 0], 1),
    "numpy_floatstr2float": lambda x: Q.numpy_floatstr2float(x, M),
    "numpy_floatstr2float bare": lambda x: Q.numpy_floatstr2float(x),
    "numpy_boolean2float": lambda x: Q.numpy_boolean2float(x, [False]),
    "convert_float32": lambda x: Q.convert_float32(x),
    "convert_float32 forced": lambda x: Q.convert_float32(x, True),
    "compress_str_column hash": lambda x: Q.compress_str_column(x, M, "hash"),
    "is_num_column_categorical": lambda x: F.is_num_column_categorical(x),
    "is_column_categorical": lambda x: F.is_column_categorical(x),
    "is_column_categorical_mult_cats": lambda x: F.is_column_categorical_mult_cats(x),
    "is_column_missing": lambda x: F.is_column_missing(x),
    "is_column_string": lambda x: F.is_column_string(x),
    "getClasses": lambda x: F.getClasses(x, False),
    "getClasses excluding": lambda x: F.getClasses(x),
    "find_categorical_columns": lambda x: F.find_categorical_columns(x),
    "get_dataset_missing_columns": lambda x: F.get_dataset_missing_columns(x),
    "is_dataset_preprocessed": lambda x: F.is_dataset_preprocessed(x),
    "check_statistics": lambda x: F.check_statistics(frame(x), 40, 20, 0, 100, 2, [1, 0.5]),
    "check_statistics raw": lambda x: F.check_statistics(x, 40, 20, 0, 100, 2, [1]),
    "is_column_height": lambda x: F.is_column_height(frame(x)),
    "is_column_weight": lambda x: F.is_column_weight(frame(x)),
    "is_column_age": lambda x: F.is_column_age(frame(x)),
    "is_column_sex": lambda x: F.is_column_sex(frame(x)),
    "is_column_timestamp": lambda x: F.is_column_timestamp(x),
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


def test_whitespace_compression_of_odd_input():
    for label, value in INPUTS.items():
        work = value.copy() if hasattr(value, "copy") else copy.copy(value)
        try:
            result = Q.compress_str_column(work, M)
        except Exception:
            continue
        if isinstance(work, np.ndarray) and work.dtype.kind in "OSUV":
            assert result is work, label
