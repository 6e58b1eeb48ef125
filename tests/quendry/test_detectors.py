"""FCplus semantic detectors: the band test and the height, weight, age, sex
and timestamp detectors."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry
from support.general_paths import assert_as_general_paths, both_paths
from support.odd_inputs import array_subclasses

general_paths = both_paths(quendry, autouse=True)

F = quendry.FCplus
NAN = float("nan")


def reference_band(values, mean, std, lo, hi, num_stds, factors):
    """The band test in Python: every element, times the factor, within the
    deviations and the range; NaN fails; an empty column fails."""
    flat = np.asarray(values, dtype=object).ravel().tolist()
    for k in factors:
        scaled = [k * v for v in flat]
        if scaled and all(s == s and not (abs(s - mean) > num_stds * std or s > hi or s < lo)
                          for s in scaled):
            return True
    return False


HEIGHT = (66.4, 3.9250000000000003, 21.49, 107.08, 3)


def band_columns():
    values = [[60.5, 70.2, 65.0], [150, 180], [25.0, 28.0], [60.0, NAN, 70.0], [54.625], [54.62],
              [78.175], [170.0, 165.5], [], [np.inf], [66, 67], [True], [-66.4]]
    for dtype in (float, np.float32, np.int32, object):
        for v in values:
            if dtype in (np.int32,) and any(x != int(x) if np.isfinite(x) else True for x in v):
                continue
            yield np.array(v, dtype=dtype)


@pytest.mark.parametrize("array", band_columns(), ids=lambda a: f"{a.dtype}-{a.tolist()}")
@pytest.mark.parametrize("factors", [[1], [1, 2.54], [1, 1 / 2.54], [], (2, 1)])
def test_check_statistics_matches_python(array, factors):
    expected = reference_band(array, *HEIGHT, factors)
    frame = pd.DataFrame(array.reshape(-1, 1))
    assert F.check_statistics(frame, *HEIGHT, factors) is expected
    assert F.check_statistics(pd.Series(array), *HEIGHT, unit_factors_list=factors) is expected


def test_check_statistics_layouts_and_errors():
    frame = pd.DataFrame(np.array([[60.0, 0.0], [70.0, 0.0]])[:, ::2])
    assert F.check_statistics(frame, *HEIGHT, [1]) is True
    two_columns = pd.DataFrame({"a": [60.0, 61.0], "b": [62.0, 100.0]})
    assert F.check_statistics(two_columns, *HEIGHT, [1]) is False
    assert F.check_statistics(pd.DataFrame({"a": [60.0], "b": [62.0]}), *HEIGHT, [1]) is True
    assert F.check_statistics(pd.DataFrame({"a": []}), *HEIGHT, [1]) is False
    with pytest.raises(TypeError):
        F.check_statistics(pd.DataFrame(np.array([60.0, "x"], dtype=object)), *HEIGHT, [1])
    with pytest.raises(TypeError):
        F.check_statistics(pd.DataFrame([60.0]), *HEIGHT)
    with pytest.raises(AttributeError):
        F.check_statistics(np.array([60.0]), *HEIGHT, [1])


class Values:
    """A column whose `values` are the array given."""

    def __init__(self, values):
        self.values = values


# The band test reads `values` over memory only when it is a numpy array
# itself; a subclass (a masked array's masked cell, a matrix) takes the
# general route.
BAND_SUBCLASSES = {f"{form} {kind}": values
                   for kind, base in [("floats", np.array([[60.5, 70.2], [65.0, 150.0]])),
                                      ("float column", np.array([60.5, 70.2, 65.0])),
                                      ("ints", np.array([[60, 70], [66, 67]])),
                                      ("empty", np.empty((0, 1)))]
                   for form, values in array_subclasses(base).items()}


@pytest.mark.parametrize("factors", [[1], [1, 1 / 2.54]])
@pytest.mark.parametrize("name", list(BAND_SUBCLASSES))
def test_check_statistics_of_array_subclasses(name, factors):
    assert_as_general_paths(lambda: F.check_statistics(Values(BAND_SUBCLASSES[name]), *HEIGHT, factors), quendry)


@pytest.mark.parametrize("values, expected", [
    ([60.5, 70.2, 65.0], True),  # inches
    ([150, 180], True),  # centimetres
    ([170.0, 182.5, 158.0], True),
    ([25.0, 28.0], False),
    ([60.0, NAN, 70.0], False),  # a NaN does not pass
    ([500.0], False),
])
def test_is_column_height(values, expected):
    assert F.is_column_height(pd.DataFrame(values)) is expected


@pytest.mark.parametrize("values, expected", [
    ([120, 200, 250], True),  # pounds
    ([300], True),
    ([70, 85.5, 60], True),  # kilograms
    ([301], False),
    ([301, 120], False),
    ([101], True),  # 101 kg is 222.7 lb
    ([30], False),
    ([NAN], False),
])
def test_is_column_weight(values, expected):
    assert F.is_column_weight(pd.DataFrame(values)) is expected


def test_text_first_cell_refuses_height_and_weight():
    assert F.is_column_height(pd.DataFrame(["tall", 60.0])) is False
    assert F.is_column_weight(pd.DataFrame(["heavy"])) is False
    with pytest.raises(IndexError):
        F.is_column_height(pd.DataFrame({"a": []}))
    with pytest.raises(IndexError):
        F.is_column_weight(pd.Series([150.0]))


@pytest.mark.parametrize("values, expected", [
    ([25, 40, 79], True), ([0, 80], True), ([81], False), ([-1], False),
    ([25.0, 40.0], False),  # not int_num
    (np.array(["x", 5], dtype=object), False),
])
def test_is_column_age(values, expected):
    assert F.is_column_age(pd.DataFrame(values)) is expected


def test_is_column_age_reads_the_first_value_with_the_markers(monkeypatch):
    calls = []
    whatis = quendry.numpy_whatis
    monkeypatch.setattr(quendry, "numpy_whatis",
                        lambda X, m: calls.append((X.tolist(), m)) or whatis(X, m))
    assert F.is_column_age(pd.DataFrame([30, 200])) is False
    assert calls == [([30], quendry.global_missing_values_reference_list)]
    F.is_column_age(pd.DataFrame([30]), ["?"])
    assert calls[-1] == ([30], ["?"])


@pytest.mark.parametrize("values, expected", [
    (["Male", "Female", "Male"], True),
    (["F", "M"], True),
    (["m", "f", None, NAN], True),  # nulls are ignored
    (["male", "female", "other"], False),
    (["Male", "female", "male"], False),  # three values before lower-casing
    (["man", "woman"], False),
    (["male ", "female"], False),
    (["M", NAN], False),  # one label only
    (["M", 1], False),  # a number is no label
    ([1, 2], False),
])
def test_is_column_sex(values, expected):
    assert F.is_column_sex(pd.DataFrame(np.array(values, dtype=object))) is expected
    assert F.is_column_sex(pd.DataFrame({"sex": np.array(values, dtype=object)})) is expected


def test_is_column_sex_reads_the_first_column_by_position():
    frame = pd.DataFrame({"sex": ["M", "F"], 0: ["a", "b"]})
    assert F.is_column_sex(frame) is True
    with pytest.raises(AttributeError):
        F.is_column_sex(np.array([["M"], ["F"]]))


@pytest.mark.parametrize("column, expected", [
    (pd.Series(pd.to_datetime(["2020-01-01", "2020-02-01"])), True),
    (pd.Series(pd.to_datetime(["2020-01-01"]).as_unit("us")), True),
    pytest.param(pd.Series(pd.to_datetime(["2020-01-01"]).as_unit("s").tz_localize("UTC")), True,
                 marks=pytest.mark.filterwarnings("ignore:Series.values")),
    (pd.Series(pd.to_timedelta([1, 2], unit="s")), True),
    (pd.DataFrame({"t": pd.to_datetime(["2020-01-01"]).as_unit("ms")}), True),
    (pd.DataFrame({"t": pd.to_timedelta([5], unit="D")}), True),
    (pd.Series([1, 2]), False),
    (pd.Series(["2020-01-01"]), False),  # text: no dtype asked
    (pd.DataFrame({"t": ["2020-01-01"]}), False),
    (pd.Series([], dtype="datetime64[ns]"), True),
    (pd.DataFrame({"a": pd.to_datetime(["2020-01-01"]), "b": [1]}), False),
])
def test_is_column_timestamp(column, expected):
    assert F.is_column_timestamp(column) is expected


def test_is_column_timestamp_needs_values():
    with pytest.raises(AttributeError):
        F.is_column_timestamp([1, 2])
