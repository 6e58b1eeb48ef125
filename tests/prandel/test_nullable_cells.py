"""A column holding pd.NA (nullable and "string" columns of current pandas)
gets from each predicate the answer, or the kind of error, the same column
gives with NaN in those cells."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel
from support.missing_cells import assert_same_outcome, cells, outcome

NAN = float("nan")

# numpy's minimum over a column holding NaN warns, on the NaN side as on the
# pd.NA side of every comparison.
pytestmark = pytest.mark.filterwarnings("ignore:invalid value encountered in reduce:RuntimeWarning")

# Columns of several kinds, None marking the cells that hold the missing
# value. The texts mixed with numbers cannot be ordered either way.
COLUMNS = {
    "booleans": (True, None, False, True),
    "integers": (1, 2, None, 1, 2, 1, 3),
    "floats": (1.5, None, 2.5, -1.0),
    "negative floats": (-1.5, None, -2.5),
    "texts": ("a", None, "b", "a"),
    "texts and numbers": ("a", None, 1),
    "all missing": (None, None, None),
    "one value": (7, None) * 15,
}

PREDICATES = {
    name: getattr(prandel, name)
    for name in ["is_positive", "is_non_negative", "is_categorical", "is_not_categorical",
                 "is_categorical_mult_cats", "is_lt80pc_unique_int", "is_constant"]
}
PREDICATES["is_not_all_non_negative"] = lambda x: prandel.is_not_all_non_negative(pd.DataFrame({"a": x}))

FORMS = {
    "array": lambda x: x,
    "series": pd.Series,
    "one-column frame": lambda x: pd.DataFrame({"a": x}),
}


@pytest.mark.parametrize("form", FORMS.values(), ids=FORMS.keys())
@pytest.mark.parametrize("values", COLUMNS.values(), ids=COLUMNS.keys())
@pytest.mark.parametrize("predicate", PREDICATES.values(), ids=PREDICATES.keys())
def test_a_predicate_answers_on_pd_na_as_on_nan(predicate, values, form):
    column = cells(*values, missing=pd.NA)
    before = column.copy()
    assert_same_outcome(outcome(predicate, form(column)),
                        outcome(predicate, form(cells(*values, missing=NAN))))
    assert all(a is b for a, b in zip(column, before)), "the column was written"


@pytest.mark.parametrize("dtype, values", [
    ("boolean", [True, None, False, True]),
    ("string", ["a", None, "b", "a"]),
    ("Float64", [1.5, None, 2.5, -1.0]),
])
@pytest.mark.parametrize("predicate", PREDICATES.values(), ids=PREDICATES.keys())
def test_a_predicate_answers_on_a_nullable_series_as_on_nan(predicate, dtype, values):
    series = pd.Series(values, dtype=dtype)
    with_nan = pd.Series(series.to_numpy(dtype=object, na_value=NAN))
    assert_same_outcome(outcome(predicate, series), outcome(predicate, with_nan))


@pytest.mark.parametrize("predicate", [prandel.is_latitude, prandel.is_longitude])
@pytest.mark.parametrize("values", [[40.5, None, 41.0, 40.7], [40.5, None, 95.0]])
def test_coordinates_skip_pd_na_as_they_skip_nan(predicate, values):
    name = "pickup_latitude_longitude"
    expected = predicate(pd.Series(values, dtype=float, name=name))
    assert predicate(pd.Series(values, dtype="Float64", name=name)) is expected
    assert predicate(pd.Series(cells(*values, missing=pd.NA), name=name)) is expected
