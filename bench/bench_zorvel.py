"""zorvel.hash_pair on a million rows against the same numbers computed at
Python level: texts with Series.apply(str), joined by pandas, hashed one by
one with hashlib."""
import hashlib

import numpy as np
import pandas as pd
from harness import Case

from kestro_libs.taviron.transforms import zorvel

ROWS = 1_000_000


def python_hash_pair(x, y):
    joined = x.apply(str) + "," + y.apply(str)
    return joined.apply(
        lambda text: int.from_bytes(hashlib.md5(text.encode("utf-8")).digest()[:8], "big",
                                    signed=True)).astype("int64")


def cases():
    rng = np.random.default_rng(20240601)
    ids = pd.Series(rng.integers(0, 10**9, ROWS), name="user_id")
    cities = np.array(["Paris", "Lyon", "Zürich", "Köln", "Oslo", "Porto", "Gent", "Bern"])
    codes = pd.Series([f"{c}-{n:04d}" for c, n in zip(cities[rng.integers(0, 8, ROWS)],
                                                       rng.integers(0, 10_000, ROWS))],
                      dtype=object, name="shop")
    prices = pd.Series(rng.gamma(2.0, 20.0, ROWS).round(2), name="price")

    pairs = [("int64 x str", ids, codes), ("float64 x str", prices, codes),
             ("int64 x float64", ids, prices)]
    for label, x, y in pairs:
        # Same numbers on a sample, so the two sides measure the same work.
        head_x, head_y = x.iloc[:1000], y.iloc[:1000]
        assert zorvel.hash_pair(head_x, head_y).equals(python_hash_pair(head_x, head_y))
        yield Case(f"zorvel.hash_pair {label} (1e6 rows)",
                   ours=lambda x=x, y=y: zorvel.hash_pair(x, y),
                   baseline=lambda x=x, y=y: python_hash_pair(x, y),
                   baseline_name="apply(str) + hashlib.md5 per row", repeat=3)
