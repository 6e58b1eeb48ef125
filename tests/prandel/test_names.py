"""is_epoch, is_distance and is_string_in_datetime_format: dtype and name tests."""
import types

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel


@pytest.mark.parametrize("dtype, name, expected", [
    ("int64", "created__dt", True),
    ("int64", "Created__DT", False),  # the end test is case-sensitive
    ("int64", "Timestamp", True),
    ("int64", "UPDATE_DATE", True),
    ("int64", "Epoch seconds", True),
    ("int64", "amount", False),
    ("int64", None, False),
    ("int64", 7, False),
    ("int32", "date", False),
    ("float64", "created__dt", False),
])
def test_is_epoch(dtype, name, expected):
    assert prandel.is_epoch(pd.Series([1, 2], dtype=dtype, name=name)) is expected


@pytest.mark.parametrize("dtype, name, expected", [
    ("float64", "trip_distance(km)", True),
    ("int8", "distance", True),
    ("uint64", "distance", True),
    ("float16", "walking distance", True),
    ("float64", "log(distance)", False),  # the head is "log"
    ("float64", "Distance", False),
    ("object", "distance", False),
    ("bool", "distance", False),
])
def test_is_distance(dtype, name, expected):
    assert prandel.is_distance(pd.Series([1, 2], dtype=dtype, name=name)) is expected


def test_numpy_slices_have_no_name():
    with pytest.raises(AttributeError):
        prandel.is_epoch(np.arange(3, dtype=np.int64))
    with pytest.raises(AttributeError):
        prandel.is_distance(np.arange(3.0))
    assert prandel.is_epoch(np.arange(3, dtype=np.int32)) is False
    assert prandel.is_distance(np.array(["a", "b"])) is False


@pytest.mark.parametrize("column, expected", [
    (pd.Series(["2020-01-01", "2021-06-30"], dtype=object), True),
    (pd.Series(["2020-01-01", "2021-06-30"], dtype="str"), True),
    (pd.Series(["2020-01-01", None], dtype="string"), True),
    (np.array(["2020-01-01"], dtype=object), True),
    (pd.Series(["abc"], dtype=object), False),
    (pd.Series(["abc"], dtype="str"), False),
    (pd.Series([1.0, 2.0]), False),
    (pd.Series(["2020-01-01"]).astype("datetime64[ns]"), False),  # not text
    (np.array(["2020-01-01"]), False),  # fixed-width texts are not "object"
])
def test_is_string_in_datetime_format(column, expected):
    assert prandel.is_string_in_datetime_format(column) is expected


def test_datetime_conversion_is_only_tried_on_text(monkeypatch):
    calls = []
    monkeypatch.setattr(prandel, "pd", types.SimpleNamespace(to_datetime=calls.append))
    assert prandel.is_string_in_datetime_format(pd.Series([1.0])) is False
    assert calls == []
    text = pd.Series(["x"], dtype=object)
    assert prandel.is_string_in_datetime_format(text) is True
    assert calls == [text]


@pytest.mark.parametrize("error, swallowed", [
    (ValueError, True), (OverflowError, True), (RuntimeError, True),
    (KeyboardInterrupt, False), (SystemExit, False),
])
def test_only_ordinary_conversion_errors_mean_false(error, swallowed, monkeypatch):
    def fail(column):
        raise error

    monkeypatch.setattr(prandel, "pd", types.SimpleNamespace(to_datetime=fail))
    text = pd.Series(["2020-01-01"], dtype=object)
    if swallowed:
        assert prandel.is_string_in_datetime_format(text) is False
    else:
        with pytest.raises(error):
            prandel.is_string_in_datetime_format(text)


@pytest.mark.parametrize("arrow_type", ["string", "large_string"])
def test_arrow_text_columns_are_text(arrow_type):
    pa = pytest.importorskip("pyarrow")
    from kestro_libs.utils.quendry import FCplus

    dtype = pd.ArrowDtype(getattr(pa, arrow_type)())
    dates = pd.Series(["2020-01-01", None, "2021-06-30"], dtype=dtype)
    assert str(dtype) == f"{arrow_type}[pyarrow]"
    assert prandel.is_string_in_datetime_format(dates) is True
    assert FCplus.is_column_string_in_datetime_format(dates) is True
    assert prandel.is_string_in_datetime_format(pd.Series(["abc"], dtype=dtype)) is False
