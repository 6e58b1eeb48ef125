import numpy as np
import pandas as pd
import pytest


@pytest.mark.parametrize(
    "name, args, expected, expected_type",
    [
        ("distance", (0, 0, 3, 4), 5.0, float),
        ("distance", (1.5, -2, 1.5, -2), 0.0, float),
        ("m_distance", (0, 0, 3, 4), 7, int),
        ("m_distance", (3, 4, 0, 0), 7, int),
        ("speed", (10, 2, 4), 5.0, float),
        ("speed", (10, 4, 2), -5.0, float),
        ("cube", (-2,), -8, np.integer),
        ("cube", (1.5,), 3.375, np.floating),
        ("sigmoid", (0,), 0.5, np.floating),
        # numpy scalars, as a row-wise apply hands them over: the answers of
        # the same calls on Python numbers, typed as numpy's own expression
        # types them.
        ("distance", (np.float32(0), np.float32(0), np.float32(3), np.float32(4)), 5.0, np.float32),
        ("distance", (np.int64(0), np.int64(0), np.int64(3), np.int64(4)), 5.0, np.float64),
        ("distance", (np.int32(0), np.int32(0), np.int32(3), np.int32(4)), 5.0, np.float64),
        ("distance", (np.float32(1.5), np.int64(-2), np.float32(1.5), np.int64(-2)), 0.0, np.float64),
        ("m_distance", (np.int32(0), np.int32(0), np.int32(3), np.int32(4)), 7, np.int32),
        ("m_distance", (np.float32(3), np.int64(4), 0, 0), 7.0, np.float64),
        ("speed", (np.float32(10), np.int64(2), np.int64(4)), 5.0, np.float64),
        ("speed", (np.int32(10), np.int32(4), np.int32(2)), -5.0, np.float64),
        ("cube", (np.float32(1.5),), 3.375, np.float32),
        ("cube", (np.int64(-2),), -8, np.int64),
        ("cube", (np.int32(-2),), -8, np.int32),
        ("cube", (np.bool_(True),), 1, np.int64),
        ("sigmoid", (np.float32(0),), 0.5, np.float32),
        ("sigmoid", (np.int64(0),), 0.5, np.float64),
        ("sigmoid", (np.int32(0),), 0.5, np.float64),
        ("sigmoid", (np.bool_(False),), 0.5, np.float64),
    ],
)
def test_plain_numbers(zorvel, name, args, expected, expected_type):
    result = getattr(zorvel, name)(*args)
    assert result == expected
    assert isinstance(result, expected_type)


def test_speed_with_equal_times(zorvel):
    with pytest.raises(ZeroDivisionError):
        zorvel.speed(10, 3, 3)
    with np.errstate(divide="ignore", invalid="ignore"):
        result = zorvel.speed(np.array([10.0, 0.0]), np.array([3.0, 3.0]), np.array([3.0, 3.0]))
    assert np.isinf(result[0]) and np.isnan(result[1])


@pytest.mark.parametrize("kind", ["array", "series"])
def test_element_wise_on_columns(zorvel, kind):
    wrap = np.asarray if kind == "array" else pd.Series
    lat1, long1 = wrap([0.0, 1.0, -2.0]), wrap([0.0, 1.0, 5.0])
    lat2, long2 = wrap([3.0, 1.0, 1.0]), wrap([4.0, 2.0, 1.0])
    np.testing.assert_allclose(zorvel.distance(lat1, long1, lat2, long2), [5.0, 1.0, 5.0])
    np.testing.assert_allclose(zorvel.m_distance(lat1, long1, lat2, long2), [7.0, 1.0, 7.0])
    with np.errstate(divide="ignore"):
        speed = zorvel.speed(wrap([10.0, 6.0, 1.0]), lat1, lat2)
    np.testing.assert_allclose(speed, [10 / 3, np.inf, 1 / 3])
    np.testing.assert_array_equal(zorvel.cube(wrap([-2, 0, 3])), [-8, 0, 27])
    np.testing.assert_allclose(zorvel.sigmoid(wrap([0.0, np.inf, -np.inf])), [0.5, 1.0, 0.0])
    for result in (zorvel.distance(lat1, long1, lat2, long2), zorvel.cube(lat1),
                   zorvel.sigmoid(lat1)):
        assert type(result) is type(lat1)


def test_cube_keeps_integer_dtype(zorvel):
    assert zorvel.cube(np.array([2, 3], dtype=np.int32)).dtype == np.int32
    assert zorvel.cube(pd.Series([2, 3])).dtype == np.int64


@pytest.mark.parametrize(
    "x, doubled",
    [(3, 6), (1.5, 3.0), ("ab", "abab"), ([1, 2], [1, 2, 1, 2]), ((0,), (0, 0)),
     (np.float32(1.5), np.float32(3.0)), (np.int32(3), np.int32(6)), (np.bool_(True), np.int64(2))],
)
def test_dummyret2(zorvel, x, doubled):
    pair = zorvel.dummyret2(x)
    assert type(pair) is tuple and len(pair) == 2
    assert pair[0] is x and pair[1] == doubled and type(pair[1]) is type(doubled)


def test_dummyret2_on_columns(zorvel):
    array = np.array([1, 2])
    first, second = zorvel.dummyret2(array)
    assert first is array
    np.testing.assert_array_equal(second, [2, 4])
    assert array.tolist() == [1, 2]


@pytest.mark.parametrize(
    "call",
    [
        lambda z: z.distance("a", 0, 1, 2),
        lambda z: z.m_distance(None, 0, 1, 2),
        lambda z: z.speed(1, "a", "b"),
        lambda z: z.dummyret2(None),
        lambda z: z.cube("x"),
        # numpy refuses to subtract booleans: its own expression's TypeError
        lambda z: z.distance(np.bool_(True), np.bool_(False), np.bool_(False), np.bool_(True)),
        lambda z: z.m_distance(np.bool_(True), 0, np.bool_(False), 0),
    ],
)
def test_errors_pass_through(zorvel, call):
    with pytest.raises(TypeError):
        call(zorvel)
