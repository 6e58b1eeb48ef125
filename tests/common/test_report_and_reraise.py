"""Functions that report on a failure and re-raise it behave like an
`except` block: when the report itself fails, its exception is raised with
the original one as __context__ (prandel and mirrow alike)."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import mirrow, prandel


class Frame:
    """Column lookups fail, each time with a new message."""

    def __init__(self):
        self.columns = ["a"]
        self.calls = 0

    def __getitem__(self, label):
        self.calls += 1
        raise KeyError(f"lookup {self.calls}")


def test_all_feats_numeric_keeps_the_first_failure_as_context(capsys):
    with pytest.raises(KeyError, match="lookup 2") as raised:
        mirrow.DataUtils.all_feats_numeric(Frame())
    assert isinstance(raised.value.__context__, KeyError)
    assert "lookup 1" in str(raised.value.__context__)


class Unorderable(np.ndarray):
    """An array that numpy.unique cannot handle and whose isnull fails."""

    def isnull(self):
        raise RuntimeError("isnull failed")


def test_categorical_report_failure_keeps_the_count_failure_as_context(capsys):
    column = np.array(["a", 1, None], dtype=object).view(Unorderable)
    with pytest.raises(RuntimeError, match="isnull failed") as raised:
        prandel.is_categorical(column)
    assert isinstance(raised.value.__context__, TypeError)
    assert capsys.readouterr().out.startswith("exception ")


def test_an_ordinary_failure_is_reported_and_raised_unchanged(capsys):
    with pytest.raises(TypeError):
        prandel.is_categorical(pd.Series(["a", 1, None], dtype=object))
    assert capsys.readouterr().out.startswith("exception ")
