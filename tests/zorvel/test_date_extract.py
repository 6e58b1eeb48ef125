import warnings

import numpy as np
import pandas as pd
import pytest

COLUMNS = ["day", "week", "month", "year", "dayofweek", "hour"]


@pytest.mark.parametrize(
    "value, row",
    [
        ("2020-03-15 10:30", [15, 11, 3, 2020, 6, 10]),
        (10**9, [1, 1, 1, 1970, 3, 0]),  # integers count nanoseconds
        (1.5e9, [1, 1, 1, 1970, 3, 0]),
        ("2021-01-03 23:59", [3, 53, 1, 2021, 6, 23]),  # ISO week of the previous year
        (pd.Timestamp("2024-12-30 05:00", tz="Europe/Paris"), [30, 1, 12, 2024, 0, 5]),
    ],
)
def test_one_value(zorvel, value, row):
    frame = zorvel.date_extract(pd.Series([value]))
    assert list(frame.columns) == COLUMNS
    assert frame.iloc[0].tolist() == row


def test_frame_keeps_index_and_types(zorvel):
    epoch = pd.Series(["2020-03-15 10:30", "1999-12-31 00:00", "2020-03-15 10:30"],
                      index=[7, 3, 7], name="when")
    frame = zorvel.date_extract(epoch)
    assert frame.index.equals(epoch.index)
    assert frame["week"].dtype == np.int64
    converted = pd.to_datetime(epoch)
    for column, attribute in [("day", "day"), ("month", "month"), ("year", "year"),
                              ("dayofweek", "day_of_week"), ("hour", "hour")]:
        pd.testing.assert_series_equal(frame[column], getattr(converted.dt, attribute),
                                       check_names=False)


def test_missing_value_leaves_gaps(zorvel):
    frame = zorvel.date_extract(pd.Series(["2020-03-15 10:30", None]))
    assert frame.iloc[0].tolist() == [15, 11, 3, 2020, 6, 10]
    assert frame.iloc[1].isna().all()
    assert frame["week"].dtype == np.float64


def test_no_deprecation_warnings(zorvel):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zorvel.date_extract(pd.Series(["2020-03-15"]))


@pytest.mark.parametrize(
    "epoch",
    [
        np.array(["2020-03-15T10:30", "2021-01-03T23:59"], dtype="datetime64[m]"),
        np.array(["2020-03-15 10:30", "2021-01-03 23:59"], dtype=object),
        ["2020-03-15 10:30", "2021-01-03 23:59"],
    ],
    ids=["datetime64-array", "object-array", "list"],
)
def test_arrays_and_lists_read_as_series_over_positions(zorvel, epoch):
    frame = zorvel.date_extract(epoch)
    assert frame.index.equals(pd.RangeIndex(2))
    assert frame.values.tolist() == [[15, 11, 3, 2020, 6, 10], [3, 53, 1, 2021, 6, 23]]


@pytest.mark.parametrize(
    "epoch, error",
    [
        (np.zeros((2, 2)), ValueError),
        (np.int64(5), TypeError),
        ("2020-01-01", TypeError),
        (pd.DataFrame({"a": ["2020-01-01"]}), TypeError),
        (pd.Series(["not a date"]), ValueError),  # pandas' own parse error
    ],
)
def test_bad_input(zorvel, epoch, error):
    with pytest.raises(error):
        zorvel.date_extract(epoch)
