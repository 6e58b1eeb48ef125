"""NumpyReplaceMissingValues with the default markers ("?", "", "-", NaN) on a
one-million-row, ten-column object array of short texts, numbers and
markers, against what a pandas user writes for the same replacement (the
array wrapped in a DataFrame and taken back out as an array)."""
import numpy as np
import pandas as pd

from harness import Case
from kestro_libs.transformers import exportable

ROWS = 1_000_000
COLUMNS = 10
MARKERS = ["?", "", "-", np.nan]


def raw_array():
    rng = np.random.default_rng(0)
    pool = np.array(["red", "green", "blue", "12", "3.5", "New York", "?", "", "-", np.nan,
                     7, 2.25], dtype=object)
    weights = np.array([20, 15, 15, 10, 10, 10, 4, 4, 4, 4, 2, 2], dtype=float)
    picks = rng.choice(len(pool), size=(ROWS, COLUMNS), p=weights / weights.sum())
    return pool[picks]


def cases():
    X = raw_array()
    step = exportable.NumpyReplaceMissingValues(exportable.global_missing_values_reference_list)

    def replace():
        return pd.DataFrame(X).replace(MARKERS[:3], np.nan).to_numpy()

    def isin_where():
        frame = pd.DataFrame(X)
        return frame.where(~(frame.isin(MARKERS[:3]) | frame.isna()), np.nan).to_numpy()

    for baseline, baseline_name in ((replace, "pandas.DataFrame.replace"),
                                    (isin_where, "pandas.DataFrame.isin + where")):
        yield Case(
            name="exportable NumpyReplaceMissingValues, 1e6 x 10 object",
            ours=lambda: step.transform(X),
            baseline=baseline,
            baseline_name=baseline_name,
            repeat=3,
        )
