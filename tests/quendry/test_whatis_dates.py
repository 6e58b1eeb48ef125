"""numpy_whatis on datetime64 and timedelta64 columns answers as for the same
values held as objects: pandas' Timestamp and Timedelta (pd.NaT where a cell
is NaT) in the units pandas holds, numpy's own objects in the others."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry
from support.missing_cells import same_value

M = quendry.global_missing_values_reference_list

PANDAS_UNITS = ("s", "ms", "us", "ns")


def held_as_objects(array):
    """The cells of a datetime64 or timedelta64 array as objects, in its shape."""
    unit, count = np.datetime_data(array.dtype)
    if unit not in PANDAS_UNITS or count != 1:
        return array.astype(object)
    scalar = pd.Timestamp if array.dtype.kind == "M" else pd.Timedelta
    cells = np.empty(array.size, dtype=object)
    cells[:] = [pd.NaT if np.isnat(cell) else scalar(cell) for cell in array.ravel()]
    return cells.reshape(array.shape)


def whatis(X, markers):
    return quendry.numpy_whatis(X, markers, return_stats_flag=True)


# Numbers every unit holds; NaT cells among them, a value repeated.
VALUES = [3, "NaT", 1, 3, 7, "NaT", 1, 1]
LAYOUTS = {
    "1-D": (lambda a: a, None),
    "1-D, markers": (lambda a: a, M),
    "one column": (lambda a: a.reshape(-1, 1), M),
    "two columns": (lambda a: a.reshape(-1, 2), M),
    "strided": (lambda a: np.repeat(a, 2)[::2], M),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", [
    "datetime64[ns]", "datetime64[us]", "datetime64[ms]", "datetime64[s]", "datetime64[m]",
    "datetime64[h]", "datetime64[D]", "datetime64[W]", "datetime64[M]", "datetime64[Y]",
    "datetime64[ps]", "datetime64[10s]", ">M8[ns]",
    "timedelta64[ns]", "timedelta64[us]", "timedelta64[s]", "timedelta64[D]",
    "timedelta64[M]", "timedelta64[as]", ">m8[us]",
])
def test_dates_answer_as_the_same_values_held_as_objects(dtype, layout):
    shape, markers = LAYOUTS[layout]
    column = shape(np.array(VALUES, dtype=dtype))
    column.flags.writeable = False
    got = whatis(column, markers)
    expected = whatis(held_as_objects(column), markers)
    assert same_value(list(got[:2]), list(expected[:2]))
    assert got[2].keys() == expected[2].keys()
    for key, value in got[2].items():
        assert same_value(value, expected[2][key]), key


@pytest.mark.parametrize("column, kind", [
    (pd.to_datetime(["2020-01-01", None, "2021-06-30"]).to_numpy(), "Unknown"),
    (pd.to_timedelta(["1 day", None]).to_numpy(), "Unknown"),
    (np.array(["2020-01-01", "2021-06-30"], dtype="datetime64[D]"), "Unknown"),  # dates
    (np.array([1, 2], dtype="timedelta64[M]"), "int_num"),  # numpy's months are ints
    (np.array([1, 2], dtype="datetime64[ps]"), "int_num"),  # finer than datetime holds
    (np.array(["NaT", "NaT"], dtype="datetime64[ns]"), "missing"),
    (np.array(["NaT", "NaT"], dtype="datetime64"), "missing"),  # numpy's generic unit
])
def test_kinds_of_date_columns(column, kind):
    assert quendry.numpy_whatis(column, M)[1] == kind


def test_timestamps_are_the_distinct_values():
    column = np.array(["2020-01-01T00:00:00.000000001", "2020-01-01", "NaT", "2020-01-01"],
                      dtype="datetime64[ns]")
    stats = whatis(column, M)[2]
    assert stats["unique_values"].tolist() == [pd.Timestamp("2020-01-01"),
                                               pd.Timestamp("2020-01-01 00:00:00.000000001")]
    assert stats["unique_values_counts"].tolist() == [2, 1]
    assert stats["dtypes_cnt"]["missing"] == 1 and stats["dtypes_cnt"]["Unknown"] == 2


def test_an_empty_date_column_fails_as_an_empty_object_column():
    with pytest.raises(IndexError):
        quendry.numpy_whatis(np.array([], dtype="datetime64[ns]"), M)
