"""quendry.numpy_whatis on one-million-row object columns of Python numbers,
as a typed frame hands them over (`to_numpy(dtype=object)` of a Float64,
Int64 or boolean column) or a rounding leaves them (both zeros), against
pandas' unique of the same column. Floats with a few Python ints among them
and numpy float64 scalar cells take the general route.
"""
import warnings

import numpy as np
import pandas as pd

from harness import Case
from kestro_libs.utils import quendry

ROWS = 1_000_000

# The datetime test of numpy_whatis asks pandas to parse a few values; pandas
# warns when it cannot infer a format.
warnings.filterwarnings("ignore", message="Could not infer format")


def _with_holes(rng, column, missing, share=0.05):
    column[rng.random(len(column)) < share] = missing
    return column


def cases():
    rng = np.random.default_rng(0)
    markers = quendry.global_missing_values_reference_list
    # Prices of 2 decimals (about 100,000 distinct), pd.NA on 5% of the rows.
    floats = pd.array(np.round(rng.uniform(0, 1000, ROWS), 2), dtype="Float64")
    floats = _with_holes(rng, floats.to_numpy(dtype=object), pd.NA)
    # Codes of 1,000 values, pd.NA on 5% of the rows.
    ints = pd.array(rng.integers(0, 1000, ROWS), dtype="Int64")
    ints = _with_holes(rng, ints.to_numpy(dtype=object), pd.NA)
    # Flags, None on 5% of the rows.
    bools = _with_holes(rng, (rng.random(ROWS) < 0.3).astype(object), None)
    # Signed quantities rounded to 2 decimals (about 1,000 distinct): the
    # small negative ones round to -0.0, so the column holds both zeros.
    signed = np.round(rng.normal(0, 1, ROWS), 2).astype(object)
    # Columns that take the general route: floats with a few Python ints among
    # them (0.1% of the rows), and numpy float64 scalars, as a list of a float
    # array's items gives them.
    prices = np.round(rng.uniform(0, 1000, ROWS), 2)
    some_ints = prices.astype(object)
    some_ints[rng.random(ROWS) < 0.001] = 7
    numpy_scalars = np.empty(ROWS, dtype=object)
    numpy_scalars[:] = list(prices)
    for name, column in [("Python floats (2 decimals, 5% pd.NA)", floats),
                         ("Python ints (1,000 distinct, 5% pd.NA)", ints),
                         ("Python bools (5% None)", bools),
                         ("Python floats, 0.0 and -0.0 (2 decimals)", signed),
                         ("Python floats with 0.1% Python ints", some_ints),
                         ("numpy float64 scalars (2 decimals)", numpy_scalars)]:
        yield Case(
            name=f"quendry numpy_whatis, {name}",
            ours=lambda column=column: quendry.numpy_whatis(column, markers),
            baseline=lambda column=column: pd.unique(column),
            baseline_name="pandas.unique",
        )
