"""prandel.is_latitude / is_longitude on one-million-row columns against the
range test a user would write with numpy (the name and dtype tests of the
predicates cost next to nothing)."""
import numpy as np
import pandas as pd

from harness import Case
from kestro_libs.utils import prandel

ROWS = 1_000_000


def numpy_within(column, bound):
    x = column.to_numpy()
    return not ((x < -bound) | (x > bound)).any()


def object_numpy_within(column, bound):
    x = column.to_numpy(float)
    return not ((x < -bound) | (x > bound)).any()


def cases():
    rng = np.random.default_rng(5)
    lat = pd.Series(rng.uniform(-90, 90, ROWS), name="pickup_latitude")
    lat[rng.integers(0, ROWS, 1000)] = np.nan
    lon = pd.Series(rng.uniform(-180, 180, ROWS), name="pickup_longitude")
    lat_objects = pd.Series(lat.to_numpy().astype(object), name="pickup_latitude")
    yield Case("prandel.is_latitude, float64 (1e6 rows)",
               ours=lambda: prandel.is_latitude(lat),
               baseline=lambda: numpy_within(lat, 90),
               baseline_name="numpy not ((x < -b) | (x > b)).any()", repeat=20)
    yield Case("prandel.is_longitude, float64 (1e6 rows)",
               ours=lambda: prandel.is_longitude(lon),
               baseline=lambda: numpy_within(lon, 180),
               baseline_name="numpy not ((x < -b) | (x > b)).any()", repeat=20)
    yield Case("prandel.is_latitude, object floats (1e6 rows)",
               ours=lambda: prandel.is_latitude(lat_objects),
               baseline=lambda: object_numpy_within(lat_objects, 90),
               baseline_name="to_numpy(float) + numpy range test", repeat=10)
