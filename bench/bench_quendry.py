"""quendry's per-cell work on a one-million-row object column of short texts
(integers, floats, words and the markers "?", "" and "-"), against numpy and
pandas doing part of the same work on the same column.
"""
import warnings

import numpy as np
import pandas as pd

from harness import Case
from kestro_libs.utils import quendry

ROWS = 1_000_000

# The datetime test of numpy_whatis asks pandas to parse a few texts; pandas
# warns when it cannot infer a format.
warnings.filterwarnings("ignore", message="Could not infer format")


def _texts(rng):
    ints = [str(i) for i in rng.integers(-5000, 5000, 3000)]
    floats = [f"{x:.3f}" for x in rng.normal(0, 100, 3000)]
    words = ["apple", "pear", "New York", "x-y", "kiwi", "Zürich", "n/a", "NaN"]
    markers = ["?", "", "-"]
    pool = np.array(ints + floats + words + markers, dtype=object)
    # Markers on about 3% of the rows, like a sparsely missing column.
    weights = np.r_[np.full(len(pool) - 3, 0.97 / (len(pool) - 3)), np.full(3, 0.01)]
    return pool[rng.choice(len(pool), ROWS, p=weights)]


def _mixed_texts(rng):
    """A raw column with about 400,000 distinct texts: 40% integer texts of
    0..1e5, 30% "%.3f" texts of N(0, 1000), 10% words and 20% the markers
    "?", "" and "-", shuffled."""
    kinds = rng.random(ROWS)
    column = np.empty(ROWS, dtype=object)
    ints = kinds < 0.4
    column[ints] = [str(i) for i in rng.integers(0, 100_000, ints.sum())]
    floats = (kinds >= 0.4) & (kinds < 0.7)
    column[floats] = [f"{x:.3f}" for x in rng.normal(0, 1000, floats.sum())]
    words = (kinds >= 0.7) & (kinds < 0.8)
    vocabulary = np.array([f"word{i}" for i in range(1000)], dtype=object)
    column[words] = vocabulary[rng.integers(0, len(vocabulary), words.sum())]
    holes = kinds >= 0.8
    column[holes] = np.array(["?", "", "-"], dtype=object)[rng.integers(0, 3, holes.sum())]
    return column


def _python_number_tests(texts):
    answers = 0
    for text in texts:
        try:
            int(text)
            answers += 1
        except ValueError:
            try:
                float(text)
                answers += 1
            except ValueError:
                pass
    return answers


def cases():
    rng = np.random.default_rng(0)
    column = _texts(rng)
    markers = quendry.global_missing_values_reference_list
    yield Case(
        name="quendry numpy_whatis, 1e6 short texts",
        ours=lambda: quendry.numpy_whatis(column, markers),
        baseline=lambda: np.unique(column, return_counts=True),
        baseline_name="numpy.unique(return_counts=True)",
        repeat=3,
    )
    yield Case(
        name="quendry numpy_whatis, 1e6 short texts (vs pandas)",
        ours=lambda: quendry.numpy_whatis(column, markers),
        baseline=lambda: pd.unique(column),
        baseline_name="pandas.unique",
    )
    yield Case(
        name="quendry numpy_isin, default markers",
        ours=lambda: quendry.numpy_isin(column, markers),
        baseline=lambda: np.isin(column, markers),
        baseline_name="numpy.isin",
    )
    yield Case(
        name="quendry numpy_compute_missing_indicator, default",
        ours=lambda: quendry.numpy_compute_missing_indicator(column, markers),
        baseline=lambda: np.isin(column, markers),
        baseline_name="numpy.isin",
    )
    # 1e6 distinct texts: the int()/float() tests of the kind scan, reached
    # through numpy_isintstr (every entry tested) and through numpy_whatis.
    distinct = np.array([f"w{i}" if i % 3 == 0 else (str(i) if i % 3 == 1 else f"{i}.5")
                         for i in range(ROWS)], dtype=object)
    words = np.array([f"w{i}" for i in range(ROWS)], dtype=object)
    mixed = _mixed_texts(rng)
    yield Case(
        name="quendry numpy_whatis, 1e6 mixed texts, ~4e5 distinct (vs pandas)",
        ours=lambda: quendry.numpy_whatis(mixed, markers),
        baseline=lambda: pd.unique(mixed),
        baseline_name="pandas.unique",
        repeat=3,
    )
    yield Case(
        name="quendry numpy_whatis, 1e6 mixed texts, ~4e5 distinct",
        ours=lambda: quendry.numpy_whatis(mixed, markers),
        baseline=lambda: np.unique(mixed, return_counts=True),
        baseline_name="numpy.unique(return_counts=True)",
        repeat=3,
    )
    yield Case(
        name="quendry numpy_isin, 3 text markers, 1e6 mixed texts",
        ours=lambda: quendry.numpy_isin(mixed, ["?", "", "-"]),
        baseline=lambda: np.isin(mixed, ["?", "", "-"]),
        baseline_name="numpy.isin",
    )
    yield Case(
        name="quendry numpy_isintstr, 1e6 distinct texts",
        ours=lambda: quendry.numpy_isintstr(words),
        baseline=lambda: _python_number_tests(words),
        baseline_name="python loop of int()/float()",
        repeat=3,
    )
    yield Case(
        name="quendry numpy_whatis, 1e6 distinct texts",
        ours=lambda: quendry.numpy_whatis(distinct),
        baseline=lambda: _python_number_tests(distinct),
        baseline_name="python loop of int()/float()",
        repeat=3,
    )
