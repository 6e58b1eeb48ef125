"""Large columns are hashed in row blocks on several threads: the numbers are
the same as one thread's, and the same as the row-by-row reference, whatever
OMP_NUM_THREADS says."""
import numpy as np
import pandas as pd
import pytest

ROWS = 100_000  # blocks for three threads


@pytest.fixture(scope="module")
def columns():
    rng = np.random.default_rng(8)
    ints = pd.Series(rng.integers(-10**12, 10**12, ROWS), name="a")
    floats = pd.Series(rng.normal(size=ROWS) * 10.0 ** rng.integers(-8, 20, ROWS), name="b")
    floats[rng.integers(0, ROWS, 100)] = np.nan
    texts = pd.Series([f"t{i % 977}é" if i % 5 else None for i in range(ROWS)], dtype=object)
    texts[7] = 3.25  # objects of other types among the texts
    return {"int": ints, "float": floats, "text": texts}


@pytest.mark.parametrize("x, y", [("int", "text"), ("float", "text"), ("int", "float"),
                                  ("text", "text")])
def test_threads_give_the_reference_numbers(zorvel, columns, reference, monkeypatch, x, y):
    expected = reference(columns[x], columns[y])
    for threads in ["1", "3", None]:
        if threads is None:
            monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
        else:
            monkeypatch.setenv("OMP_NUM_THREADS", threads)
        got = zorvel.hash_pair(columns[x], columns[y])
        pd.testing.assert_series_equal(got, expected, check_names=False)


def test_aligned_by_label_on_several_threads(zorvel, columns, reference):
    x = columns["int"]
    y = columns["text"].set_axis(np.arange(ROWS) + ROWS // 2)
    pd.testing.assert_series_equal(zorvel.hash_pair(x, y), reference(x, y), check_names=False)


def test_the_first_failing_row_raises(zorvel, columns):
    class Bad:
        def __init__(self, label):
            self.label = label

        def __str__(self):
            raise ValueError(self.label)

    x = columns["text"].copy()
    y = columns["text"].copy()
    x[60_000] = Bad("x at 60000")
    y[50_000] = Bad("y at 50000")
    with pytest.raises(ValueError, match="y at 50000"):
        zorvel.hash_pair(x, y)
