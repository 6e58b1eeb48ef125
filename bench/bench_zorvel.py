"""zorvel.hash_pair on a million rows against the same numbers computed at
Python level (texts with Series.apply(str), joined by pandas, hashed one by
one with hashlib) and against pandas' own vectorised hash of the two columns
(different numbers, the same kind of work); zorvel.date_extract on int64
epochs against pandas' .dt accessors on datetime64 input. One case runs
hash_pair on one thread (an id column and a column of 4 distinct texts).
distance, m_distance, speed, cube and sigmoid called once per row, as a
row-wise apply calls them, on numpy scalars against the same calls on Python floats: an argument
is checked for sparse input from its type, so the calls take what numpy's own
scalar arithmetic takes (on np.int64 mostly the power of an integer to a
float or by numpy's power)."""
import hashlib
import os

import numpy as np
import pandas as pd
import scipy.sparse  # noqa: F401  (the column functions' sparse checks ask it once imported)
from harness import Case

from kestro_libs.taviron.transforms import zorvel

ROWS = 1_000_000


def python_hash_pair(x, y):
    joined = x.apply(str) + "," + y.apply(str)
    return joined.apply(
        lambda text: int.from_bytes(hashlib.md5(text.encode("utf-8")).digest()[:8], "big",
                                    signed=True)).astype("int64")


def column_pairs():
    """(label, x, y): an id, a price and a shop code column of ROWS rows."""
    rng = np.random.default_rng(20240601)
    ids = pd.Series(rng.integers(0, 10**9, ROWS), name="user_id")
    cities = np.array(["Paris", "Lyon", "Zürich", "Köln", "Oslo", "Porto", "Gent", "Bern"])
    codes = pd.Series([f"{c}-{n:04d}" for c, n in zip(cities[rng.integers(0, 8, ROWS)],
                                                       rng.integers(0, 10_000, ROWS))],
                      dtype=object, name="shop")
    prices = pd.Series(rng.gamma(2.0, 20.0, ROWS).round(2), name="price")
    return [("int64 x str", ids, codes), ("float64 x str", prices, codes),
            ("int64 x float64", ids, prices)]


def cases():
    pairs = column_pairs()
    yield from cases_python_level(pairs)
    yield from cases_against_pandas(pairs)
    yield from cases_numpy_scalars()


def cases_python_level(pairs):
    for label, x, y in pairs:
        # Same numbers on a sample, so the two sides measure the same work.
        head_x, head_y = x.iloc[:1000], y.iloc[:1000]
        assert zorvel.hash_pair(head_x, head_y).equals(python_hash_pair(head_x, head_y))
        yield Case(f"zorvel.hash_pair {label} (1e6 rows)",
                   ours=lambda x=x, y=y: zorvel.hash_pair(x, y),
                   baseline=lambda x=x, y=y: python_hash_pair(x, y),
                   baseline_name="apply(str) + hashlib.md5 per row", repeat=3)


def hash_pandas_pair(x, y):
    return pd.util.hash_pandas_object(pd.DataFrame({"x": x, "y": y}), index=False)


class one_thread:
    """OMP_NUM_THREADS=1 while the call runs (the native loops read it at each
    call), so a parallel kernel is measured on one core."""

    def __enter__(self):
        self.before = os.environ.get("OMP_NUM_THREADS")
        os.environ["OMP_NUM_THREADS"] = "1"

    def __exit__(self, *exc):
        if self.before is None:
            del os.environ["OMP_NUM_THREADS"]
        else:
            os.environ["OMP_NUM_THREADS"] = self.before


def hash_pair_one_thread(x, y):
    with one_thread():
        return zorvel.hash_pair(x, y)


def pandas_date_parts(stamps):
    dt = stamps.dt
    return pd.DataFrame({"day": dt.day, "week": dt.isocalendar()["week"].astype("int64"),
                         "month": dt.month, "year": dt.year, "dayofweek": dt.day_of_week,
                         "hour": dt.hour})


def cases_against_pandas(pairs):
    for label, x, y in pairs:
        yield Case(f"zorvel.hash_pair {label} vs pandas hash (1e6 rows)",
                   ours=lambda x=x, y=y: zorvel.hash_pair(x, y),
                   baseline=lambda x=x, y=y: hash_pandas_pair(x, y),
                   baseline_name="pandas.util.hash_pandas_object", repeat=3)
    # The same shop codes as pandas' own text dtype, whose values pyarrow
    # stores: hash_pair reads them from the Arrow buffers.
    ids, codes = pairs[0][1], pd.Series(pairs[0][2], dtype="str")
    yield Case("zorvel.hash_pair int64 x str (pyarrow) vs pandas hash (1e6 rows)",
               ours=lambda: zorvel.hash_pair(ids, codes),
               baseline=lambda: hash_pandas_pair(ids, codes),
               baseline_name="pandas.util.hash_pandas_object", repeat=3)
    rng = np.random.default_rng(7)
    ids = pd.Series(rng.integers(0, 10**9, ROWS), name="user_id")
    shops = pd.Series(np.array(["north", "south", "east", "west"], dtype=object)[
        rng.integers(0, 4, ROWS)], name="shop")
    yield Case("zorvel.hash_pair int64 x str (4 texts), one thread, vs pandas hash (1e6 rows)",
               ours=lambda: hash_pair_one_thread(ids, shops),
               baseline=lambda: hash_pandas_pair(ids, shops),
               baseline_name="pandas.util.hash_pandas_object", repeat=3)
    epochs = pd.Series(rng.integers(0, 2 * 10**18, ROWS), name="when")
    stamps = pd.to_datetime(epochs)
    assert zorvel.date_extract(epochs).equals(pandas_date_parts(stamps))
    yield Case("zorvel.date_extract, int64 epochs (1e6 rows)",
               ours=lambda: zorvel.date_extract(epochs),
               baseline=lambda: pandas_date_parts(stamps),
               baseline_name="pandas .dt on datetime64", repeat=3)


CALLS = 100_000


def calls(function, args):
    """CALLS calls of function(*args), one after another."""
    def run():
        for _ in range(CALLS):
            function(*args)
    return run


def cases_numpy_scalars():
    coordinates = (1.0, 2.0, 4.0, 6.0)
    for name, arity in (("distance", 4), ("m_distance", 4), ("speed", 3), ("cube", 1),
                        ("sigmoid", 1)):
        function = getattr(zorvel, name)
        floats = coordinates[:arity]
        for scalar in (np.float32, np.int64):
            args = tuple(scalar(value) for value in floats)
            yield Case(f"zorvel.{name} on {scalar.__name__} scalars (1e5 calls)",
                       ours=calls(function, args),
                       baseline=calls(function, floats),
                       baseline_name="the same calls on Python floats", repeat=5)
