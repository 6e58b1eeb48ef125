"""The shared array walk and dtype classification: the kernels that use them
read cells of every width in either byte order and any layout, and answer as
they do for the same values in native order."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import zorvel
from kestro_libs.utils import prandel

SWAPPED = [">i2", ">u2", ">i4", ">u4", ">i8", ">u8", ">f2", ">f4", ">f8"]


def layouts(values):
    values.flags.writeable = False
    block = np.stack([values, values], axis=1)
    return [values, values[::-1], np.repeat(values, 3)[::3], block[:, 1], block.T]


@pytest.mark.parametrize("dtype", SWAPPED)
def test_distinct_counts_in_either_byte_order(dtype):
    rng = np.random.default_rng(3)
    for distinct in (1, 2, 3, 19, 20, 21, 300):
        values = (np.arange(distinct)[rng.integers(0, distinct, 4 * distinct)]).astype(dtype)
        for arr in layouts(values):
            expected = len(np.unique(arr))
            assert prandel.is_constant(arr) == (expected == 1)
            assert prandel.is_lt80pc_unique_int(arr) == (expected / len(arr) < 0.8)


@pytest.mark.parametrize("dtype", SWAPPED)
def test_cell_texts_in_either_byte_order(dtype):
    values = np.array([0, 1, 7, 100, 33], dtype=dtype)
    for arr in layouts(values)[:3]:
        native = arr.astype(np.dtype(dtype).newbyteorder("="))
        assert zorvel.hash_pair(arr, native).equals(zorvel.hash_pair(native, native))


# (The predicate's dtype test admits float16/32/64 by name and big-endian
# float64 through its first value, a Python float.)
@pytest.mark.parametrize("dtype", [">f8", np.float16, np.float32, np.float64])
@pytest.mark.parametrize("values, inside", [
    ([10.0, np.nan, -90.0, 90.0], True),
    ([10.0, np.nan, 90.5], False),
    ([-90.25] + [0.0] * 9000, False),
    ([0.0] * 9000 + [np.inf], False),
    ([np.nan] * 5, True),
])
def test_range_test_in_any_width_order_and_layout(dtype, values, inside):
    arr = np.array(values, dtype=dtype)
    for view in (arr, np.repeat(arr, 2)[::2], arr[::-1]):
        assert prandel.is_latitude(pd.Series(view, name="lat", copy=False)) is inside


@pytest.mark.parametrize("cells, inside", [
    ([40.5, 90, -90, None, float("nan"), np.float64(10)], True),
    ([40.5, 91], False),
    ([40.5, -91.0], False),
    ([40.5, 2**80], False),
    ([40.5, -(2**80)], False),
    ([40.5, True], True),
    ([40.5, np.float32("nan"), np.int64(5)], True),
    ([40.5, pd.NA, pd.NaT], True),
])
def test_object_range_test_reads_floats_and_ints_directly(cells, inside):
    column = pd.Series(np.array(cells, dtype=object), name="latitude")
    assert prandel.is_latitude(column) is inside


def test_object_range_test_still_raises_pythons_comparison_error():
    with pytest.raises(TypeError, match="not supported between"):
        prandel.is_latitude(pd.Series(np.array([1.5, "x"], dtype=object), name="lat"))
