"""FCplus: the predicate wrappers, the datetime and order tests."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel, quendry
from support.general_paths import outcome, same_answer
from support.odd_inputs import in_native_order

FC = quendry.FCplus


def frame(*values):
    return pd.DataFrame({"c": list(values)})


def test_class_shape():
    assert FC.__bases__ == (object,)
    assert all(isinstance(v, staticmethod) for k, v in vars(FC).items() if not k.startswith("__"))


@pytest.mark.parametrize("values, positive, non_negative, not_all_non_negative", [
    ((1, 2, 3), True, True, False),
    ((0, 1), False, True, False),
    ((-1, 2), False, False, True),
    ((1.5, np.nan), True, True, False),
])
def test_minimum_wrappers(values, positive, non_negative, not_all_non_negative):
    assert FC.is_column_positive(frame(*values)) is positive
    assert FC.is_column_non_negative(frame(*values)) is non_negative
    assert FC.is_column_not_all_non_negative(frame(*values)) is not_all_non_negative


@pytest.mark.parametrize("name", ["is_column_positive", "is_column_non_negative",
                                  "is_column_not_all_non_negative", "is_column_lt80pc_unique_int"])
def test_first_cell_text_test(name, monkeypatch):
    wrapper = getattr(FC, name)
    predicate = name.replace("is_column_", "is_")
    calls = []
    monkeypatch.setattr(prandel, predicate, lambda dfc: calls.append(dfc) or True)
    assert wrapper(frame("a", 5)) is False and calls == []
    assert wrapper(frame(5, "a")) is True and len(calls) == 1
    with pytest.raises(IndexError):
        wrapper(frame())
    with pytest.raises(IndexError):
        wrapper(pd.Series([1, 2]))
    with pytest.raises(AttributeError):
        wrapper([1, 2])


def test_wrapper_errors():
    with pytest.raises(ValueError):
        FC.is_column_positive(pd.DataFrame({"a": [1], "b": [2]}))


def test_count_wrappers():
    assert FC.is_column_constant(np.array([7, 7, 7])) is True
    assert FC.is_column_constant(np.array([7, 8])) is False
    assert FC.is_column_lt80pc_unique_int(frame(1, 1, 1, 2, 2)) is True
    assert FC.is_column_lt80pc_unique_int(frame(1, 2, 3, 4, 5)) is False


def test_forwarding_by_position(monkeypatch):
    seen = []
    monkeypatch.setattr(prandel, "is_latitude", lambda column, name: seen.append(name) or "lat")
    monkeypatch.setattr(prandel, "is_longitude", lambda column, name: seen.append(name) or "lon")
    series = pd.Series([1.0], name="x")
    assert FC.is_column_latitude(series) == "lat"
    assert FC.is_column_latitude(series, "lat(x)") == "lat"
    assert FC.is_column_longitude(series, name="n") == "lon"
    assert seen == [None, "lat(x)", "n"]


def test_name_and_dtype_wrappers():
    dates = pd.Series(["2020-01-01", "2020-02-01"], dtype=object)
    assert FC.is_column_string_in_datetime_format(dates) is True
    assert FC.is_column_string_in_datetime_format(np.array([1, 2])) is False
    assert FC.is_column_epoch(pd.Series([1, 2], name="created_date")) is True
    assert FC.is_column_distance(pd.Series([1.0], name="distance(a__b)")) is True
    assert FC.is_column_latitude(pd.Series(np.linspace(-10, 10, 50), name="lat")) is True
    assert FC.is_column_longitude(pd.Series(np.linspace(-10, 10, 50)), "long") is True


@pytest.mark.parametrize("column, expected", [
    (np.array(["2020-01-01", "2020-02-01"], dtype=object), True),
    (np.array(["abc"], dtype=object), False),
    (np.array([1, 2]), True),
])
def test_numpy_is_column_datetime(column, expected, capsys):
    assert quendry.numpy_is_column_datetime(column) is expected
    assert FC.is_column_datetime(column) is expected
    assert capsys.readouterr().out == ""


def test_is_column_datetime_looks_the_function_up(monkeypatch):
    monkeypatch.setattr(quendry, "numpy_is_column_datetime", lambda column: "rebound")
    assert FC.is_column_datetime([1]) == "rebound"


@pytest.mark.parametrize("values, increasing, decreasing", [
    (["2020-01-01", "2020-01-02"], True, False),
    (["2020-01-02", "2020-01-01"], False, True),
    (["2020-01-01", "2020-01-01"], True, True),
    (["abc"], False, False),
])
def test_monotonic(values, increasing, decreasing):
    column = np.array(values, dtype=object)
    assert quendry.numpy_is_column_monotonic_increasing(column) is increasing
    assert quendry.numpy_is_column_monotonic_decreasing(column) is decreasing


# Cells in the other byte order (a big-endian float64 is a float64): each
# wrapper answers (or fails) as on the native-order column.
LATITUDES = np.linspace(-10, 10, 50)


@pytest.mark.parametrize("call", [
    lambda c: FC.is_column_latitude(pd.Series(c, name="lat")),
    lambda c: FC.is_column_longitude(c, "long"),
    lambda c: FC.is_column_longitude(np.column_stack([c, c]), "long"),  # two columns refused
    lambda c: FC.is_column_distance(pd.Series(c, name="distance(a__b)")),
    lambda c: FC.is_column_constant(c),
    lambda c: FC.is_column_constant(c.astype(c.dtype.byteorder + "i8")),
    lambda c: FC.is_column_epoch(pd.Series(c.astype(c.dtype.byteorder + "i8"), name="created_date")),
    lambda c: FC.is_column_lt80pc_unique_int(pd.DataFrame({"c": (c > 0).astype(c.dtype.byteorder + "i8")})),
    lambda c: FC.is_column_positive(pd.DataFrame({"c": c})),
    lambda c: FC.is_column_string_in_datetime_format(c),
    lambda c: FC.check_statistics(c, 0.0, 6.0, -10.0, 10.0, 3, [1, 2]),
])
def test_wrappers_read_a_big_endian_column_as_in_native_order(call):
    big_endian = LATITUDES.astype(">f8")
    got, expected = outcome(lambda: call(big_endian)), outcome(lambda: call(in_native_order(big_endian)))
    assert got[0] == expected[0] and same_answer(got[1], expected[1]), (got, expected)
