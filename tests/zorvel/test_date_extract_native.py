"""date_extract splits int64 epochs and datetime64[ns] columns natively; the
frame must be the one pandas' to_datetime and .dt accessors give, for every
value, layout and byte order."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import zorvel
from support.general_paths import assert_as_general_paths, both_paths
from support.odd_inputs import array_subclasses

general_paths = both_paths(zorvel, autouse=True)

NAT = np.iinfo(np.int64).min
EXTREMES = [NAT + 1, np.iinfo(np.int64).max, 0, -1, 1, 86_400 * 10**9 - 1, -86_400 * 10**9,
            951_782_400 * 10**9,  # 2000-02-29
            1_609_631_999 * 10**9]  # 2021-01-02 23:59:59, ISO week 53 of 2020


def through_pandas(column):
    converted = pd.to_datetime(column)
    dt = converted.dt
    week = dt.isocalendar()["week"]
    week = week.astype("float64" if week.isna().any() else "int64")
    return pd.DataFrame({"day": dt.day, "week": week, "month": dt.month, "year": dt.year,
                         "dayofweek": dt.day_of_week, "hour": dt.hour})


def random_epochs(rng, n):
    return np.concatenate([rng.integers(NAT + 1, np.iinfo(np.int64).max, n, dtype=np.int64),
                           np.array(EXTREMES, dtype=np.int64)])


@pytest.mark.parametrize("with_nat", [False, True])
@pytest.mark.parametrize("form", ["int64", ">i8", "M8[ns]", "strided", "index"])
def test_native_parts_match_pandas(form, with_nat):
    rng = np.random.default_rng(11)
    values = random_epochs(rng, 3000)
    if with_nat:
        values[rng.integers(0, len(values), 50)] = NAT
    if form == "strided":
        column = pd.Series(np.repeat(values, 2)[::2], copy=False)
    elif form == "index":
        column = pd.Series(values, index=np.arange(len(values))[::-1] * 3, name="when")
    elif form == "M8[ns]":
        column = pd.Series(values.view("M8[ns]"))
    else:
        column = pd.Series(values.astype(form))
    got = zorvel.date_extract(column)
    pd.testing.assert_frame_equal(got, through_pandas(column))


# An array stands for a Series over its positions: a subclass is made one
# by pandas (a masked cell becomes a missing one), then read as any Series.
@pytest.mark.parametrize("form", ["masked", "subclass", "matrix"])
@pytest.mark.parametrize("dtype", ["int64", "M8[ns]"])
def test_array_subclasses_answer_as_the_general_paths(form, dtype):
    column = array_subclasses(np.array(EXTREMES + [NAT], dtype=np.int64).view(dtype))[form]
    assert_as_general_paths(lambda: zorvel.date_extract(column), zorvel)


class NextDay(pd.Series):
    """A Series whose to_numpy hands out the next day of each cell: pandas'
    to_datetime reads its own cells, as every route must."""

    @property
    def _constructor(self):
        return NextDay

    def to_numpy(self, *args, **kwargs):
        return super().to_numpy(*args, **kwargs) + 86_400 * 10**9


def test_series_subclasses_answer_as_the_general_paths():
    column = NextDay(np.array(EXTREMES[2:], dtype=np.int64))
    assert_as_general_paths(lambda: zorvel.date_extract(column), zorvel)


def test_large_column_matches_pandas():
    values = random_epochs(np.random.default_rng(2), 100_000)
    column = pd.Series(values)
    pd.testing.assert_frame_equal(zorvel.date_extract(column), through_pandas(column))


@pytest.mark.parametrize("values", [np.array([], dtype=np.int64), np.array([NAT, NAT])])
def test_empty_and_all_missing(values):
    column = pd.Series(values)
    pd.testing.assert_frame_equal(zorvel.date_extract(column), through_pandas(column))


def test_int64_arrays_and_lists_take_the_same_route():
    values = random_epochs(np.random.default_rng(4), 100)
    expected = through_pandas(pd.Series(values))
    pd.testing.assert_frame_equal(zorvel.date_extract(values), expected)
    pd.testing.assert_frame_equal(zorvel.date_extract(list(values)), expected)
