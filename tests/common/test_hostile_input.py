"""Every native function, fed odd input, answers or raises an ordinary
exception; none crashes the interpreter or changes what it was given."""
import copy
import warnings

import numpy as np
import pandas as pd
import pytest

from kestro_libs.sklearn import galdric
from kestro_libs.taviron.transforms import ossery, zorvel
from kestro_libs.utils import mirrow, prandel


def read_only(values):
    values = np.array(values)
    values.flags.writeable = False
    return values


INPUTS = {
    "none": None,
    "int": 5,
    "text": "latitude",
    "empty list": [],
    "list": [1.0, -2.0, 3.0],
    "0-d array": np.array(3.0),
    "empty float": np.array([], dtype=float),
    "empty object": np.array([], dtype=object),
    "2-d float": np.arange(6.0).reshape(3, 2),
    "read-only float": read_only([1.0, np.nan, np.inf, -np.inf]),
    "non-contiguous": np.arange(20.0)[::3],
    "reversed int": np.arange(10)[::-1],
    "column of c-order 2-d": np.arange(12.0).reshape(4, 3)[:, 1],
    "big-endian": np.arange(5, dtype=">f8"),
    "float16": np.array([1, 2, np.nan], dtype=np.float16),
    "complex": np.array([1 + 2j, 3j]),
    "datetime64": np.array(["2020-01-01", "NaT"], dtype="datetime64[ns]"),
    "bool": np.array([True, False, True]),
    "uint64 extremes": np.array([0, 2**64 - 1], dtype=np.uint64),
    "mixed objects": np.array(["a", 1, None, np.nan, 2.5, object()], dtype=object),
    "non-ascii text": np.array(["école", "naïve", "日本語", "🙂", ""], dtype=object),
    "long text": np.array(["x" * 100_000, "y"], dtype=object),
    "fixed-width text": np.array(["ab", "cd"]),
    "series": pd.Series([40.7, np.nan, 40.8], name="pickup_latitude"),
    "str series": pd.Series(["2020-01-01", None, "abc"], name="when"),
    "nullable ints": pd.Series([1, None, 3], dtype="Int64", name="ids"),
    "categorical": pd.Series(["a", "b", "a"], dtype="category", name="cat"),
    "frame": pd.DataFrame({"a": [1.0, 2.0], "b": [3, 4]}),
    "one-column frame": pd.DataFrame({"a": [1.0, np.nan, -2.0]}),
    "empty frame": pd.DataFrame(),
}

D = mirrow.DataUtils
T = ossery.TavironTransformer

CALLS = {
    **{name: (lambda fn: lambda x: fn(x))(getattr(prandel, name)) for name in [
        "is_positive", "is_non_negative", "is_not_all_non_negative", "is_categorical",
        "is_lt80pc_unique_int", "is_constant", "is_categorical_mult_cats", "is_not_categorical",
        "is_string_in_datetime_format", "is_epoch", "is_distance"]},
    "is_longitude": lambda x: prandel.is_longitude(x, "pickup_longitude"),
    "is_latitude": lambda x: prandel.is_latitude(x, "pickup_latitude"),
    "is_latitude by own name": lambda x: prandel.is_latitude(x),
    "date_extract": lambda x: zorvel.date_extract(x),
    "hash_pair": lambda x: zorvel.hash_pair(x, x),
    "distance": lambda x: zorvel.distance(x, x, x, x),
    "m_distance": lambda x: zorvel.m_distance(x, x, x, x),
    "speed": lambda x: zorvel.speed(x, x, x),
    "cube": lambda x: zorvel.cube(x),
    "sigmoid": lambda x: zorvel.sigmoid(x),
    "dummyret2": lambda x: zorvel.dummyret2(x),
    "get_basic_types": lambda x: D.get_basic_types(x),
    "replace_nan_and_inf": lambda x: D.replace_nan_and_inf(x),
    "all_feats_numeric": lambda x: D.all_feats_numeric(x),
    "get_unique_column_name": lambda x: D.get_unique_column_name("a", x),
    "reduce_count_of_candidates": lambda x: T().reduce_count_of_candidates(x, 1),
    "safe_computed_columns": lambda x: T.safe_computed_columns([x], x, False),
    "get_obj_clone_or_new_class_obj": lambda x: T().get_obj_clone_or_new_class_obj(x),
    "gini": lambda x: galdric.CustomScorers.gini(x, x),
    "gini against positions": lambda x: galdric.CustomScorers.gini(x, list(range(len(x)))),
    "normalized_gini_coefficient": lambda x: galdric.CustomScorers.normalized_gini_coefficient(x, x),
    "root_mean_squared_error": lambda x: galdric.CustomScorers.root_mean_squared_error(x, x),
    "root_mean_squared_log_error": lambda x: galdric.CustomScorers.root_mean_squared_log_error(x, x),
}


def same(a, b):
    if isinstance(a, (pd.Series, pd.DataFrame)):
        return a.equals(b) and a.index.equals(b.index)
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and a.shape == b.shape and all(
            x is y or x == y or (x != x and y != y) for x, y in zip(a.ravel().tolist(), b.ravel().tolist()))
    return type(a) is type(b)


@pytest.mark.parametrize("call", CALLS)
def test_odd_input_gives_an_answer_or_an_exception(call):
    for label, value in INPUTS.items():
        # A separate buffer holding the very same cell objects.
        before = value.copy() if hasattr(value, "copy") else copy.copy(value)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                CALLS[call](value)
            except Exception:
                pass
        assert same(value, before), f"{call} changed the input {label}"
