"""The per-cell conversions of quendry on one-million-row columns, against the
pandas / numpy / plain Python way of doing the same work.

- numpy_floatstr2float on float texts with missing-value markers, against
  pandas.to_numeric(errors="coerce");
- compress_str_column on a column of 8000 repeated labels and on a column of
  one million distinct texts:
  - in whitespace mode, against a Python loop of
    "".join(s.split()) (our call works in place, so every timed call gets its
    own copy of the column, made beforehand); on the distinct texts also
    against list(map(str.upper, column)), CPython's own C loop making one new
    text per row, the least any rewrite of every row costs;
  - in hash mode, against a Python loop over hashlib.md5;
- compress_str_column in whitespace mode on a column of 5 repeated labels,
  against the same Python loop; and on the same labels as pandas' typed
  columns hand them over: each row its own object (what `to_numpy()` of a
  "str" column gives), and with 2% pd.NA (a "string" column's
  `to_numpy(dtype=object)`), against the loop that passes pd.NA through;
- numpy_boolean2float and convert_float32, against numpy's astype.
"""
import hashlib

import numpy as np
import pandas as pd

from harness import Case
from kestro_libs.utils import quendry

ROWS = 1_000_000
MARKERS = ["?", "", "-", np.nan]


def float_texts(rng):
    values = rng.normal(100, 50, ROWS).round(3).astype(str).astype(object)
    holes = rng.random(ROWS)
    values[holes < 0.03] = "?"
    values[(holes >= 0.03) & (holes < 0.05)] = ""
    values[(holes >= 0.05) & (holes < 0.06)] = np.nan
    return values


def spaced_texts(rng):
    words = np.array(["New York", "Los  Angeles", " San Francisco ", "Rio\tde Janeiro",
                      "Sao Paulo", "Buenos Aires", "Mexico City", "Cape Town"], dtype=object)
    suffix = rng.integers(0, 1000, ROWS).astype(str).astype(object)
    return words[rng.integers(0, len(words), ROWS)] + " " + suffix


def distinct_texts():
    return np.array([f"item {i} of {ROWS}" for i in range(ROWS)], dtype=object)


def python_whitespace(column):
    return ["".join(s.split()) for s in column]


def python_whitespace_passing_na(column):
    na = pd.NA
    return [s if s is na else "".join(s.split()) for s in column]


def new_text_per_row(column):
    return list(map(str.upper, column))


def python_md5(column):
    return [int(hashlib.md5(s.encode()).hexdigest(), 16) for s in column]


def cases():
    rng = np.random.default_rng(0)
    numbers = float_texts(rng)
    texts = spaced_texts(rng)
    flags = rng.random(ROWS) < 0.5
    floats = rng.random(ROWS)
    yield Case(
        name="quendry numpy_floatstr2float, float texts + markers",
        ours=lambda: quendry.numpy_floatstr2float(numbers, MARKERS),
        baseline=lambda: pd.to_numeric(numbers, errors="coerce"),
        baseline_name='pandas.to_numeric(errors="coerce")',
    )
    unique = distinct_texts()
    # Five labels as the same objects on every row; as a "str" column's
    # to_numpy() hands them out (equal texts, distinct objects); and as a
    # "string" column's with 2% pd.NA.
    labels = np.array(["new york", " san  jose", "a b c", "plain", "x y"], dtype=object)
    five = labels[rng.integers(0, len(labels), ROWS)]
    with_na = pd.Series(five, dtype="string")
    with_na[rng.random(ROWS) < 0.02] = pd.NA
    loop = 'Python loop of "".join(s.split())'
    for label, column, baseline, baseline_name in (
            ("8000 labels", texts, python_whitespace, loop),
            ("all distinct", unique, python_whitespace, loop),
            ("all distinct", unique, new_text_per_row, "list(map(str.upper, column))"),
            ("5 labels", five, python_whitespace, loop),
            ("5 labels, distinct objects", pd.Series(five, dtype="str").to_numpy(), python_whitespace, loop),
            ("5 labels, distinct objects, 2% pd.NA", with_na.to_numpy(dtype=object),
             python_whitespace_passing_na, loop + ", pd.NA kept")):
        fresh = [column.copy() for _ in range(5)]
        yield Case(
            name=f"quendry compress_str_column, whitespace, {label}",
            ours=lambda fresh=fresh: quendry.compress_str_column(fresh.pop(), MARKERS, "string"),
            baseline=lambda column=column, baseline=baseline: baseline(column),
            baseline_name=baseline_name,
        )
    for label, column in (("8000 labels", texts), ("all distinct", unique)):
        yield Case(
            name=f"quendry compress_str_column, hash, {label}",
            ours=lambda column=column: quendry.compress_str_column(column, MARKERS, "hash"),
            baseline=lambda column=column: python_md5(column),
            baseline_name="Python loop over hashlib.md5",
        )
    yield Case(
        name="quendry numpy_boolean2float, bool column",
        ours=lambda: quendry.numpy_boolean2float(flags),
        baseline=lambda: flags.astype(float),
        baseline_name="numpy astype(float)",
    )
    yield Case(
        name="quendry convert_float32, float64 column",
        ours=lambda: quendry.convert_float32(floats),
        baseline=lambda: floats.astype("float32"),
        baseline_name='numpy astype("float32")',
    )
