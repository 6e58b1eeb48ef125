"""Module layout of prandel: names, signatures, argument handling and the
call-time lookup of the names the predicates use."""
import inspect
import types

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel
from kestro_libs.utils.mirrow import DataUtils

ONE_COLUMN = [
    "is_positive", "is_non_negative", "is_not_all_non_negative", "is_categorical",
    "is_lt80pc_unique_int", "is_constant", "is_categorical_mult_cats", "is_not_categorical",
]
BY_NAME = ["is_string_in_datetime_format", "is_epoch", "is_distance"]
COORDINATES = ["is_longitude", "is_latitude"]


def test_module_names_in_load_order():
    names = [name for name in vars(prandel) if not name.startswith("__")]
    assert names == ["DataUtils", "np", "pd", *ONE_COLUMN[:8], "is_string_in_datetime_format",
                     "is_epoch", "is_longitude", "is_latitude", "is_distance",
                     "_force_general_paths"]
    assert prandel.DataUtils is DataUtils
    assert prandel.np is np and prandel.pd is pd
    assert prandel.__doc__ is None


@pytest.mark.parametrize("name, params", [(n, "(dfc)") for n in ONE_COLUMN]
                         + [(n, "(column)") for n in BY_NAME]
                         + [(n, "(column, name=None)") for n in COORDINATES])
def test_signature_and_identity(name, params):
    fn = getattr(prandel, name)
    assert str(inspect.signature(fn)) == params
    assert fn.__name__ == name
    assert fn.__doc__ is None


@pytest.mark.parametrize("name", ONE_COLUMN + BY_NAME)
def test_one_argument_exactly(name):
    fn = getattr(prandel, name)
    with pytest.raises(TypeError):
        fn()
    with pytest.raises(TypeError):
        fn(np.ones(3), np.ones(3))


@pytest.mark.parametrize("name", COORDINATES)
def test_coordinates_take_column_and_name(name):
    fn = getattr(prandel, name)
    column = np.array([10.0, 20.0])
    assert fn(column, "lat_long") is True
    assert fn(column=column, name="lat_long") is True
    with pytest.raises(TypeError):
        fn(column, "lat", None)


def test_predicates_use_the_names_bound_now(monkeypatch):
    column = pd.Series([1, 2, 3] * 10, name="trip_distance")
    monkeypatch.setattr(prandel, "is_categorical", lambda dfc: 0)
    assert prandel.is_not_categorical(column) is True
    assert prandel.is_categorical_mult_cats(column) == 0  # the falsy answer itself

    monkeypatch.setattr(prandel, "is_non_negative", lambda dfc: False)
    assert prandel.is_not_all_non_negative(column) is True

    assert prandel.is_distance(column) is True
    monkeypatch.setattr(prandel, "DataUtils", types.SimpleNamespace(NumericDataTypes=lambda: []))
    assert prandel.is_distance(column) is False

    def refuse(*args):
        raise RuntimeError("stand-in numpy")

    monkeypatch.setattr(prandel, "np", types.SimpleNamespace(asanyarray=refuse, min=refuse))
    with pytest.raises(RuntimeError, match="stand-in numpy"):
        prandel.is_constant(column)
    with pytest.raises(RuntimeError, match="stand-in numpy"):
        prandel.is_positive(column)
