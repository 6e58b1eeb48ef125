"""numpy_isin and the missing indicator on columns whose cells are often the
marker objects themselves (a column built from the marker list, or from
interned texts), beside equal copies, subclasses, nulls and numbers: the
answer is set membership in each value's own type whether a cell is the
marker object or an equal one."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry
from support.general_paths import both_paths
from support import self_rewriting

general_paths = both_paths(quendry, autouse=True)

NAN = float("nan")


def fresh(text):
    return (text + "#")[:-1]


class Text(str):
    pass


class Loud(str):
    """A str subclass equal to nothing."""

    def __eq__(self, other):
        return False

    __hash__ = str.__hash__


def reference(cells, markers):
    has_null = any(pd.isnull(m) for m in markers)
    values = {m for m in markers if not pd.isnull(m)}
    return np.array([(has_null and bool(pd.isnull(v))) or v in values for v in cells], dtype=bool)


def marker_lists():
    texts = ["?", "", "-", "n/a", "NA", "none", "null"]  # more than a few text markers
    return {
        "three texts": ["?", "", "-"],
        "default": ["?", "", "-", NAN],
        "seven texts": texts,
        "texts, NaN, None, pd.NA": ["?", NAN, None, pd.NA, "-"],
        "texts and numbers": ["?", 1, 0.0, True, "-"],
        "numbers only": [1, -0.0, 10**30],
        "NaN only": [NAN],
        "with a subclass": ["?", Text("-")],
        "bytes and text": [b"?", "?"],
        "empty": [],
    }


def column_for(markers):
    """The marker objects themselves, equal copies, near-copies and cells of
    other types, each several times."""
    cells = list(markers) * 3
    cells += [fresh(m) if type(m) is str else m for m in markers]
    cells += [Text(m) for m in markers if isinstance(m, str)]
    cells += [Loud(m) for m in markers if isinstance(m, str)]
    cells += ["?", "", "-", "??", " ?", "-\x00", "x", "é", None, NAN, pd.NA, pd.NaT,
              np.float64("nan"), True, False, 1, 0, -0.0, 0.0, 1.0, 10**30, b"?", np.str_("?")]
    column = np.empty(len(cells) * 2, dtype=object)
    column[: len(cells)] = cells
    column[len(cells):] = cells[::-1]
    return column


LISTS = marker_lists()


@pytest.mark.parametrize("name", list(LISTS))
def test_isin_on_the_marker_objects_themselves(name):
    markers = LISTS[name]
    column = column_for(markers)
    before = column.copy()
    expected = reference(column, markers)
    np.testing.assert_array_equal(quendry.numpy_isin(column, markers), expected)
    # Every other cell, and backwards: strided reads.
    np.testing.assert_array_equal(quendry.numpy_isin(column[::2], markers), expected[::2])
    np.testing.assert_array_equal(quendry.numpy_isin(column[::-1], markers), expected[::-1])
    assert all(a is b for a, b in zip(column, before))


@pytest.mark.parametrize("name", list(LISTS))
def test_missing_indicator_on_the_marker_objects_themselves(name):
    markers = LISTS[name]
    column = column_for(markers)
    column.setflags(write=False)
    cumulative, _, _ = quendry.numpy_compute_missing_indicator(column, markers)
    np.testing.assert_array_equal(cumulative, reference(column, markers))


def test_long_column_of_marker_objects_and_copies():
    markers = ["?", "", "-"]
    rng = np.random.default_rng(1)
    pool = np.array(markers + [fresh(m) for m in markers] + ["a", "1.5", "word", NAN], dtype=object)
    column = pool[rng.integers(0, len(pool), 50_000)]
    np.testing.assert_array_equal(quendry.numpy_isin(column, markers), np.isin(column, markers))


@pytest.mark.parametrize("hook", self_rewriting.HOOKS)
def test_self_rewriting_cells_beside_marker_objects(hook):
    column = self_rewriting.rewriting_array(hook, (9,), [(1,), (6,)])
    column[3] = "?"
    column[7] = "-"
    try:
        quendry.numpy_isin(column, ["?", "", "-", 1])
    except Exception:
        pass
    self_rewriting.touch(column)
