"""is_categorical on one-million-row columns against pandas' distinct count.

The predicate only needs to know whether a column has fewer than 20 distinct
values, so on a high-cardinality column it stops after the first few distinct
values; on a low-cardinality column it reads every cell once. A text column
whose values pyarrow stores is counted from its Arrow buffers, an object
column of Python numbers from the numbers' own values, a category column
from its codes. Nullable boolean, Int64 and int64[pyarrow] columns with
missing cells take the general route through pandas.

is_epoch called once per column on short texts, as a fixed-width numpy text
array and as an np.str_ scalar (whose dtype text "<U3" names no number: it
is told apart without numpy) against the same call on the same texts in an
object array.
"""
import numpy as np
import pandas as pd

from harness import Case
from kestro_libs.utils import prandel

ROWS = 1_000_000

# Labels of 13 to 17 bytes: longer than the 8 bytes a text set holds in one
# word, as most real labels are.
LONG_LABELS = [f"customer_{k:03d}_" + "x" * (k % 5) for k in range(12)]


def cases():
    rng = np.random.default_rng(0)
    columns = {
        "int64 ids, ~630k distinct": pd.Series(rng.integers(0, ROWS, ROWS)),
        "int64 codes, 12 distinct": pd.Series(rng.integers(0, 12, ROWS)),
        "float64 prices, 15 distinct": pd.Series(rng.choice(np.arange(15) * 0.25, ROWS)),
        "str labels, 8 distinct": pd.Series(rng.choice([f"label_{i}" for i in range(8)], ROWS)
                                            .astype(object)),
        # pandas' own text dtype, whose values pyarrow stores when installed.
        "pandas str (pyarrow) labels, 6 distinct": pd.Series(
            rng.choice([f"label_{i}" for i in range(6)], ROWS)),
        # What to_numpy(dtype=object) of an integer column hands out.
        "object Python ints, 12 distinct": pd.Series(rng.integers(0, 12, ROWS).astype(object)),
        "category of 6 texts": pd.Series(rng.choice([f"label_{i}" for i in range(6)], ROWS),
                                         dtype="category"),
        "pandas str labels of 13-17 bytes, 12 distinct": pd.Series(rng.choice(LONG_LABELS, ROWS)),
        # Nullable and Arrow columns, which the count reads through pandas.
        "nullable boolean flags, 5% pd.NA": pd.Series(
            pd.array(rng.random(ROWS) < 0.3, dtype="boolean")).mask(rng.random(ROWS) < 0.05),
        "Int64 codes, 12 distinct, 5% pd.NA": pd.Series(
            pd.array(rng.integers(0, 12, ROWS), dtype="Int64")).mask(rng.random(ROWS) < 0.05),
        "int64[pyarrow] codes, 12 distinct, 5% missing": pd.Series(
            rng.integers(0, 12, ROWS), dtype="int64[pyarrow]").mask(rng.random(ROWS) < 0.05),
    }
    yield from epoch_cases()
    for label, column in columns.items():
        yield Case(
            name=f"prandel is_categorical, {label}",
            ours=lambda column=column: prandel.is_categorical(column),
            baseline=lambda column=column: column.nunique(),
            baseline_name="pandas.Series.nunique",
        )

CALLS = 100_000


def calls(function, argument):
    """CALLS calls of function(argument), one after another."""
    def run():
        for _ in range(CALLS):
            function(argument)
    return run


def epoch_cases():
    texts = np.array(["abc", "def", "ghi"])
    scalar = np.str_("abc")
    for label, ours, baseline in [
            ("'<U3' array of 3 texts", texts, texts.astype(object)),
            ("np.str_ scalar", scalar, np.array([scalar], dtype=object))]:
        yield Case(
            name=f"prandel is_epoch, {label} (1e5 calls)",
            ours=calls(prandel.is_epoch, ours),
            baseline=calls(prandel.is_epoch, baseline),
            baseline_name="the same calls on the texts in an object array",
        )

