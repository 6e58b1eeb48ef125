"""The name and coordinate predicates on pandas' extension dtypes: a nullable
or Arrow number counts as the numpy dtype it stands for (Int64 as int64,
double[pyarrow] as float64, ...), and pd.NA in the first cell of a
coordinate column passes as NaN does. The FCplus wrappers hand the same
answers on."""
import dataclasses

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel
from kestro_libs.utils.quendry import FCplus
from support.extension_dtypes import (NEEDS_PYARROW, PARAMS, extension_frame, numpy_frame, outcome,
                                      with_gap)

# Each predicate with a column name that passes its name test.
PREDICATES = {
    "is_epoch": (prandel.is_epoch, "pickup_time"),
    "is_distance": (prandel.is_distance, "trip_distance"),
    "is_latitude": (prandel.is_latitude, "pickup_latitude"),
    "is_longitude": (prandel.is_longitude, "pickup_longitude"),
    "FCplus.is_column_epoch": (FCplus.is_column_epoch, "pickup_time"),
    "FCplus.is_column_distance": (FCplus.is_column_distance, "trip_distance"),
    "FCplus.is_column_latitude": (FCplus.is_column_latitude, "pickup_latitude"),
    "FCplus.is_column_longitude": (FCplus.is_column_longitude, "pickup_longitude"),
}
COORDINATES = {name: entry for name, entry in PREDICATES.items() if "itude" in name}


def named(predicate_id):
    """The predicate, called on its column under the name that passes."""
    predicate, name = PREDICATES[predicate_id]
    return lambda x: predicate(x.rename(name))


def without_gaps(case):
    """The case with every missing cell holding the first cell present."""
    present = next(cell for cell in case.cells if cell is not None)
    return dataclasses.replace(case, cells=[present if cell is None else cell for cell in case.cells])


def twin_dtype(case):
    """The numpy dtype that pandas itself names for a nullable or Arrow number
    or boolean; the case's own numpy dtype (object) for texts and categories."""
    numpy_dtype = getattr(extension_frame(case)["x"].dtype, "numpy_dtype", None)
    return numpy_dtype if numpy_dtype is not None and numpy_dtype.kind in "biuf" else case.numpy


@pytest.mark.parametrize("predicate_id", PREDICATES)
@pytest.mark.parametrize("case", PARAMS)
def test_an_extension_number_answers_as_its_numpy_counterpart(case, predicate_id):
    # The same cells, without a missing one, in the extension dtype and in the
    # numpy dtype it stands for: only the dtype differs.
    case = without_gaps(case)
    extension = extension_frame(case)["x"]
    twin = numpy_frame(case, dtype=twin_dtype(case))["x"]
    predicate = named(predicate_id)
    assert outcome(predicate, extension) == outcome(predicate, twin)


@pytest.mark.parametrize("dtype, values, epoch, distance", [
    ("Int64", [5, None, 7], True, True),
    ("Int32", [5, None, 7], False, True),  # int32, not int64
    ("UInt64", [5, None, 7], False, True),
    ("Float64", [5.5, None, 7.0], False, True),
    ("Float32", [5.5, None, 7.0], False, True),
    ("boolean", [True, None, False], False, False),  # bool is not numeric
    pytest.param("int64[pyarrow]", [5, None, 7], True, True, marks=NEEDS_PYARROW),
    pytest.param("int16[pyarrow]", [5, None, 7], False, True, marks=NEEDS_PYARROW),
    pytest.param("double[pyarrow]", [5.5, None, 7.0], False, True, marks=NEEDS_PYARROW),
    pytest.param("float[pyarrow]", [5.5, None, 7.0], False, True, marks=NEEDS_PYARROW),
    pytest.param("bool[pyarrow]", [True, None, False], False, False, marks=NEEDS_PYARROW),
])
def test_name_predicates_read_extension_numbers_as_numpy_dtypes(dtype, values, epoch, distance):
    column = pd.Series(values, dtype=dtype)
    assert prandel.is_epoch(column.rename("pickup_time")) is epoch
    assert prandel.is_distance(column.rename("trip_distance")) is distance
    # a name the tests refuse still refuses
    assert prandel.is_epoch(column.rename("amount")) is False
    assert prandel.is_distance(column.rename("log(distance)")) is False


@pytest.mark.parametrize("predicate_id", COORDINATES)
@pytest.mark.parametrize("case", PARAMS)
def test_a_missing_first_cell_passes_as_nan_does(case, predicate_id):
    # The missing cell moved to the first row: pd.NA (NaN in a category) in
    # the extension column, NaN in the same cells held by numpy, which holds
    # integers or booleans beside NaN as float64.
    case = dataclasses.replace(case, cells=with_gap(without_gaps(case).cells, 0))
    with_nan = numpy_frame(case, dtype="float64" if np.dtype(case.numpy).kind in "biu" else None)
    predicate = named(predicate_id)
    assert outcome(predicate, extension_frame(case)["x"]) == outcome(predicate, with_nan["x"])


@pytest.mark.parametrize("first, latitude", [
    (np.nan, True),
    (pd.NA, True),   # a null cell, as NaN
    (None, False),   # not a float: the float test fails
])
@pytest.mark.parametrize("form", ["series", "array"])
def test_an_object_column_may_start_with_pd_na(first, latitude, form):
    def column(*rest):
        cells = np.empty(len(rest) + 1, dtype=object)
        cells[:] = [first, *rest]
        return pd.Series(cells, name="lat") if form == "series" else cells

    def is_latitude(cells):
        return prandel.is_latitude(cells) if form == "series" else prandel.is_latitude(cells, "lat")

    assert is_latitude(column(10.5, -20.25, pd.NA)) is latitude
    assert is_latitude(column(10.5, 95.0)) is False  # a value out of range
    assert prandel.is_longitude(pd.Series(column(10.5, 95.0)), "long") is latitude
    if latitude:
        with pytest.raises(TypeError):  # a text is compared with the bound, as after NaN
            is_latitude(column("north", 10.5))
    else:
        assert is_latitude(column("north", 10.5)) is False
