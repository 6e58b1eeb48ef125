"""zorvel's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x."""
import pandas as pd

from kestro_libs.taviron.transforms import zorvel

MODULE = zorvel

CALLS = {
    "date_extract": lambda x: zorvel.date_extract(x),
    "hash_pair": [lambda x: zorvel.hash_pair(x, x),
                  lambda x: zorvel.hash_pair(pd.Series([1, 2, 3]), x)],
    "distance": [lambda x: zorvel.distance(x, x, x, x), lambda x: zorvel.distance(x, 1, "a", 2)],
    "m_distance": [lambda x: zorvel.m_distance(x, x, x, x),
                   lambda x: zorvel.m_distance(x, 1, "a", 2)],
    "speed": lambda x: zorvel.speed(x, x, x),
    "cube": lambda x: zorvel.cube(x),
    "sigmoid": lambda x: zorvel.sigmoid(x),
    "dummyret2": lambda x: zorvel.dummyret2(x),
}
