"""quendry's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x, and the odd inputs that matter to this module."""
import numpy as np
import pandas as pd

from kestro_libs.utils import quendry as Q
from support.odd_inputs import read_only, rewritable_copy

MODULE = Q
M = Q.global_missing_values_reference_list


def single(function):
    return lambda x: function(x)


CALLS = {
    "numpy_flatten_column": [single(Q.numpy_flatten_column),
                             lambda x: Q.numpy_flatten_column(x, False)],
    "numpy_replace_values": [lambda x: Q.numpy_replace_values(x, 0, M),
                             lambda x: Q.numpy_replace_values(x, 0, [["a"]], True),
                             lambda x: Q.numpy_replace_values(x, 0, x)],
    "setValueOrDefault": lambda x: Q.setValueOrDefault(x, x),
    "compress_string": [single(Q.compress_string), lambda x: Q.compress_string(x, "hash"),
                        lambda x: Q.compress_string("a b", x)],
    "numpy_whatis": [lambda x: Q.numpy_whatis(x, M, return_stats_flag=True),
                     single(Q.numpy_whatis),
                     lambda x: Q.numpy_whatis(x, M, True, False, False, True),
                     lambda x: Q.numpy_whatis(np.array(["1", "?"], dtype=object), x)],
    "numpy_get_categories": [lambda x: Q.numpy_get_categories(x, [0, 1], M),
                             lambda x: Q.numpy_get_categories(np.array(["a"], dtype=object),
                                                              x, M)],
    "numpy_remove_second_dim": single(Q.numpy_remove_second_dim),
    "isint": single(Q.isint),
    "isfloat": single(Q.isfloat),
    "numpy_is_column_monotonic_increasing": single(Q.numpy_is_column_monotonic_increasing),
    "numpy_is_column_monotonic_decreasing": single(Q.numpy_is_column_monotonic_decreasing),
    "numpy_isintstr": [lambda x: Q.numpy_isintstr(x, M), single(Q.numpy_isintstr)],
    "numpy_compute_missing_indicator": [
        lambda x: Q.numpy_compute_missing_indicator(x, M),
        lambda x: Q.numpy_compute_missing_indicator(x, [None, 1, "?"], True),
        lambda x: Q.numpy_compute_missing_indicator(np.array(["a", "?"], dtype=object), x)],
    "numpy_isin": [lambda x: Q.numpy_isin(x, M),
                   lambda x: Q.numpy_isin(x, [-1, 1.5, True, None]),
                   lambda x: Q.numpy_isin(np.array(["a", np.nan], dtype=object), x)],
    "indicator_mask": [lambda x: Q.indicator_mask({"?", 1}, x),
                       lambda x: Q.indicator_mask(x, ["a"])],
    "get_unique_values": [lambda x: Q.get_unique_values(x, [np.nan], return_counts=True),
                          lambda x: Q.get_unique_values(x, fast_str_conversion_flag=False),
                          lambda x: Q.get_unique_values(x, None, True, True, True)],
    "numpy_column_float2str": [single(Q.numpy_column_float2str),
                               lambda x: Q.numpy_column_float2str(rewritable_copy(x), False)],
    "KVX_raise_exception": [single(Q.KVX_raise_exception),
                            lambda x: Q.KVX_raise_exception("m", x, x, True, False)],
    "numpy_putmask": lambda x: Q.numpy_putmask(x, np.zeros(np.shape(x), bool), 0),
    "numpy_is_column_datetime": single(Q.numpy_is_column_datetime),
    "FCplus.is_column_datetime": single(Q.FCplus.is_column_datetime),
    **{f"FCplus.{name}": single(getattr(Q.FCplus, name)) for name in [
        "is_column_positive", "is_column_non_negative", "is_column_not_all_non_negative",
        "is_column_lt80pc_unique_int", "is_column_constant", "is_column_epoch",
        "is_column_distance", "is_column_string_in_datetime_format"]},
    "FCplus.is_column_longitude": lambda x: Q.FCplus.is_column_longitude(x, "long"),
    "FCplus.is_column_latitude": single(Q.FCplus.is_column_latitude),
    "DatasetS.__init__": single(Q.DatasetS),
    "DatasetS.AddNewColumns": lambda x: Q.DatasetS(x).AddNewColumns(abs),
    "DatasetS.GetTargetType": single(Q.DatasetS.GetTargetType),
}


def as_frame(x):
    return x if isinstance(x, pd.DataFrame) else pd.DataFrame(x)


# Column selection and permutation, the float conversions, the column
# compression and the FCplus column, dataset and detector tests.
CALLS.update({
    "numpy_select_columns": [lambda x: Q.numpy_select_columns(x, [0, 0]),
                             lambda x: Q.numpy_select_columns(np.zeros((2, 2)), x)],
    "numpy_permute_array": [lambda x: Q.numpy_permute_array(x, [1, 0], 0),
                            lambda x: Q.numpy_permute_array(x, [1, 0], 1),
                            lambda x: Q.numpy_permute_array(np.zeros((2, 2)), x)],
    "numpy_floatstr2float": [lambda x: Q.numpy_floatstr2float(x, M),
                             single(Q.numpy_floatstr2float)],
    "numpy_boolean2float": [lambda x: Q.numpy_boolean2float(x, [False]),
                            lambda x: Q.numpy_boolean2float(np.array([True]), x)],
    "convert_float32": [single(Q.convert_float32), lambda x: Q.convert_float32(x, True)],
    "compress_str_column": [lambda x: Q.compress_str_column(x, M, "hash"),
                            lambda x: Q.compress_str_column(np.array(["a b"], dtype=object), x,
                                                            "hash")],
    **{f"FCplus.{name}": single(getattr(Q.FCplus, name)) for name in [
        "is_num_column_categorical", "is_column_categorical", "is_numerical",
        "is_column_not_categorical", "is_dataset_for_classification",
        "is_column_categorical_mult_cats", "is_column_missing", "is_column_string",
        "find_categorical_columns", "find_numerical_columns", "is_dataset_preprocessed",
        "is_dataset_missing", "get_dataset_missing_columns", "is_dataset_numeric",
        "get_dataset_non_numeric_columns", "is_column_timestamp"]},
    "FCplus.getClasses": [lambda x: Q.FCplus.getClasses(x, False), single(Q.FCplus.getClasses)],
    "FCplus.check_statistics": [
        lambda x: Q.FCplus.check_statistics(as_frame(x), 40, 20, 0, 100, 2, [1, 0.5]),
        lambda x: Q.FCplus.check_statistics(x, 40, 20, 0, 100, 2, [1])],
    **{f"FCplus.{name}": (lambda fn: lambda x: fn(as_frame(x)))(getattr(Q.FCplus, name))
       for name in ["is_column_height", "is_column_weight", "is_column_age", "is_column_sex"]},
})

# Whitespace compression rewrites the column it is given.
IN_PLACE_CALLS = {"compress_str_column": [lambda x: Q.compress_str_column(x, M),
                                          lambda x: Q.compress_str_column(x, ["??", "a b"])]}

# Object columns of shape (n, 1), bytes, read-only and strided object columns,
# unhashable cells, surrogates, void cells, huge ints and frames of text and
# dates.
EXTRA_INPUTS = {
    "column (n, 1) of objects": np.array(["?", 1, None, "a"], dtype=object).reshape(-1, 1),
    "bytes": np.array([b"1", b"?", b""]),
    "mixed with bytes and dates": np.array([b"x", "1", np.datetime64("2020-01-01"), True, -0.0],
                                           dtype=object),
    "read-only objects": read_only(np.array(["1", "?", "x"], dtype=object)),
    "strided objects": np.array(["1", "a", "?", "b", "-", "2.5"], dtype=object)[::-2],
    "unhashable cells": np.array([[1], {2: 3}, "?"], dtype=object),
    "bytes with blanks": np.array([b"1", b"? x", b""]),
    "non-ascii bytes in objects": np.array([b"\xff x", "1"], dtype=object),
    "surrogate": np.array(["a\ud800 b", "1.5"], dtype=object),
    "read-only objects with blanks": read_only(np.array(["1 2", "?", "x y"], dtype=object)),
    "strided objects with blanks": np.array(["1", "a b", "?", "b", "-", "2.5"],
                                            dtype=object)[::-2],
    "void": np.zeros(2, dtype="V3"),
    "huge ints": np.array([10 ** 30, -(10 ** 30)], dtype=object),
    "frame of text": pd.DataFrame({"s": ["Male", "Female", None]}),
    "frame of dates": pd.DataFrame({"t": pd.to_datetime(["2020-01-01", None])}),
}
