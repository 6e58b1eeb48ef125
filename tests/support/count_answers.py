"""The answers of prandel's predicates built on the distinct count, for
comparing one column's answers with another's or with the general paths'."""
import numpy as np
import pandas as pd

from kestro_libs.utils import prandel
from support.general_paths import general_paths_only

PREDICATES = ["is_categorical", "is_not_categorical", "is_categorical_mult_cats",
              "is_constant", "is_lt80pc_unique_int"]


def answers(values):
    """Each predicate's answer, or the type and text of its error."""
    got = {}
    for name in PREDICATES:
        try:
            got[name] = getattr(prandel, name)(values)
        except Exception as error:  # noqa: BLE001 - the error is the answer
            got[name] = (type(error), str(error))
    return got


def general_answers(values):
    """answers() on prandel's general paths."""
    with general_paths_only(prandel):
        return answers(values)


class OneTextSeries(pd.Series):
    """A Series subclass that numpy reads as one text on every row, whatever
    its cells: a fast path that skipped numpy's reading of it would count
    its cells instead."""

    @property
    def _constructor(self):
        return OneTextSeries

    def __array__(self, dtype=None, copy=None):
        return np.array(["same"] * len(self), dtype=object)
