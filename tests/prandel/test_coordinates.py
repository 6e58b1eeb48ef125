"""is_longitude and is_latitude: float test, name test and the range of every
non-null value."""
import types

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel

nan = np.nan


@pytest.mark.parametrize("column, longitude, latitude", [
    (pd.Series(np.linspace(-74, -73, 50), name="pickup_longitude"), True, False),
    (pd.Series(np.linspace(-74, -73, 50), name="Longitude"), False, False),
    (pd.Series([40.7, 40.8], name="pickup_latitude"), False, True),
    (pd.Series([40.7, 40.8], name="plate"), False, True),  # "plate" holds "lat"
    (pd.Series([40.7, 40.8], name="lat_long"), True, True),
    (pd.Series([40.7, 40.8], name="lat(deg)"), False, True),
    (pd.Series([40.7, 40.8], name="deg(lat)"), False, False),  # only the head counts
    (pd.Series([40, 41], name="lat_long"), False, False),  # int64 fails the float test
    (pd.Series([40.7, 40.8]), False, False),  # no name: the text "None"
    (pd.Series([40.7, 40.8], dtype=np.float32, name="lat_long"), True, True),
    (pd.Series([40.7, 40.8], dtype=np.float16, name="lat_long"), True, True),
    (pd.Series([40.7, None], dtype="Float64", name="lat_long"), True, True),
    (pd.Series([40.7, 40.8], index=[5, 6], name="lat_long"), True, True),  # first by position
])
def test_float_and_name_tests(column, longitude, latitude):
    assert prandel.is_longitude(column) is longitude
    assert prandel.is_latitude(column) is latitude


@pytest.mark.parametrize("values, expected", [
    ([90.0, -90.0, 0.0], True),  # both bounds included
    ([12.0, 90.1], False),
    ([-90.1, 12.0], False),
    ([12.0, np.inf], False),
    ([nan, 12.0, nan], True),  # missing values are skipped
    ([nan, nan], True),
    ([-0.0, 1e-300], True),
])
@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.float16, ">f8", np.longdouble])
def test_every_value_is_in_range(values, expected, dtype, monkeypatch):
    column = pd.Series(np.array(values, dtype=dtype), name="lat")
    if dtype is np.longdouble:
        # Its dtype name is not among the float names unless DataUtils says so.
        assert prandel.is_latitude(column) is False
        monkeypatch.setattr(prandel, "DataUtils", types.SimpleNamespace(
            FloatDataTypes=lambda: [str(column.dtype)]))
    assert prandel.is_latitude(column) is expected


def test_one_stray_value_is_always_found():
    values = np.random.default_rng(0).uniform(-170, 170, 200_000)
    values[123_457] = 180.5
    column = pd.Series(values, name="longitude")
    assert [prandel.is_longitude(column) for _ in range(3)] == [False] * 3
    values = values.copy()
    values[123_457] = 180.0
    assert prandel.is_longitude(pd.Series(values, name="longitude")) is True


def test_strided_and_half_width_columns():
    values = np.array([10.0, 500.0] * 20_000)
    values.flags.writeable = False
    assert prandel.is_latitude(values[::2], "lat") is True
    assert prandel.is_latitude(values[1::2], "lat") is False
    assert prandel.is_latitude(values[::-1], "lat") is False
    half = np.array([89.9, -90.0, 65504.0], dtype=np.float16)
    assert prandel.is_latitude(half[:2], "lat") is True
    assert prandel.is_latitude(half, "lat") is False
    assert (values[:2] == [10.0, 500.0]).all()


@pytest.mark.parametrize("values, expected", [
    ([1.5, None, nan, pd.NA, pd.NaT, np.float32("nan"), 45, np.int64(-90)], True),
    ([1.5, 12.0, 91], False),
    ([1.5, -90.5], False),
])
def test_object_columns_compare_each_value(values, expected):
    column = pd.Series(values, dtype=object, name="lat")
    assert prandel.is_latitude(column) is expected


def test_object_column_comparison_errors_propagate():
    with pytest.raises(TypeError):
        prandel.is_latitude(pd.Series([1.5, "north"], dtype=object, name="lat"))
    # A text first value fails the float test before any comparison.
    assert prandel.is_latitude(pd.Series(["north", 1.5], dtype=object, name="lat")) is False


def test_numpy_arrays_need_a_name():
    values = np.array([10.0, 20.0])
    assert prandel.is_latitude(values, "lat") is True
    assert prandel.is_latitude(values, name="width") is False
    with pytest.raises(AttributeError):
        prandel.is_latitude(values)


@pytest.mark.parametrize("name", ["is_longitude", "is_latitude"])
def test_bad_columns(name):
    fn = getattr(prandel, name)
    with pytest.raises(AttributeError):  # the name must be text
        fn(pd.Series([1.0]), 5)
    with pytest.raises(IndexError):
        fn(pd.Series([], dtype=float, name="lat_long"))
    with pytest.raises(ValueError, match="one-dimensional"):
        fn(np.zeros((3, 2)), "lat_long")
