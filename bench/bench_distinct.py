"""A full distinct count (no early stop) on a million int64 ids with about
630k distinct values: is_lt80pc_unique_int has to count every id, since the
share it tests stays below 80% until the end."""
import numpy as np
import pandas as pd

from harness import Case
from kestro_libs.utils import prandel

ROWS = 1_000_000


def cases():
    rng = np.random.default_rng(0)
    ids = pd.Series(rng.integers(0, ROWS, ROWS))
    yield Case("prandel.is_lt80pc_unique_int, ~630k distinct int64 (1e6 rows)",
               ours=lambda: prandel.is_lt80pc_unique_int(ids),
               baseline=lambda: len(pd.unique(ids.to_numpy())) / len(ids) < 0.8,
               baseline_name="len(pd.unique(x)) / len(x) < 0.8", repeat=7)
    yield Case("prandel.is_lt80pc_unique_int vs nunique, ~630k distinct int64",
               ours=lambda: prandel.is_lt80pc_unique_int(ids),
               baseline=lambda: ids.nunique() / len(ids) < 0.8,
               baseline_name="Series.nunique() / len < 0.8", repeat=7)
