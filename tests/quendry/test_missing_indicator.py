"""numpy_compute_missing_indicator: the markers found, their masks and the
mask of every missing cell."""
import numpy as np
import pytest

from kestro_libs.utils import quendry
from support.general_paths import assert_as_general_paths, both_paths
from support.odd_inputs import Unequal, array_subclasses

general_paths = both_paths(quendry, autouse=True)

nan = np.nan
MARKERS = ["?", "", "-", nan]


def obj(*values):
    return np.array(values, dtype=object)


def test_markers_found_in_list_order():
    cum, masks, found = quendry.numpy_compute_missing_indicator(obj("a", "?", nan, "?"), MARKERS)
    assert cum.tolist() == [False, True, True, True]
    assert [m.tolist() for m in masks] == [[False, True, False, True], [False, False, True, False]]
    assert found[0] == "?" and found[1] is nan and len(found) == 2


def test_stop_at_one():
    cum, masks, found = quendry.numpy_compute_missing_indicator(
        obj("a", "?", nan, "?"), MARKERS, stop_at_one_missing_value_flag=True)
    assert found == ["?"] and len(masks) == 1 and cum is masks[0]


def test_nothing_found():
    cum, masks, found = quendry.numpy_compute_missing_indicator(obj("a", "b"), MARKERS)
    assert cum.dtype == bool and cum.tolist() == [False, False]
    assert found == [] and masks == []


@pytest.mark.parametrize("column", [
    np.array([1.0, nan]),
    np.array([1.0, nan], dtype=">f8"),  # big-endian
    obj(1.0, None),
    obj(1.0, nan).reshape(-1, 1),
])
def test_null_markers_match_every_null(column):
    cum, masks, found = quendry.numpy_compute_missing_indicator(column, [None, nan])
    assert found[0] is None and found[1] is nan
    assert cum.tolist() == [False, True]


def test_repeated_marker_and_numbers_in_their_own_type():
    column = obj("1", 1, 1.0, True, "?")
    cum, masks, found = quendry.numpy_compute_missing_indicator(column, [1, "?", 1])
    assert found == [1, "?", 1]
    assert masks[0].tolist() == [False, True, True, True, False]
    assert cum.tolist() == [False, True, True, True, True]


def test_agrees_with_one_numpy_isin_per_marker(monkeypatch):
    rng = np.random.default_rng(3)
    column = obj("?", "", "-", nan, None, "a", 1, -1.0)[rng.integers(0, 8, 500)]
    markers = ["?", "", "-", nan, -1, None]
    fused = quendry.numpy_compute_missing_indicator(column, markers)
    calls = []
    original = quendry.numpy_isin

    def one_at_a_time(X, values_reference_list, debug=False):
        calls.append(values_reference_list)
        return original(X, values_reference_list)

    monkeypatch.setattr(quendry, "numpy_isin", one_at_a_time)
    separate = quendry.numpy_compute_missing_indicator(column, markers)
    assert len(calls) == len(markers) and all(len(c) == 1 for c in calls)
    np.testing.assert_array_equal(fused[0], separate[0])
    assert len(fused[1]) == len(separate[1])
    for a, b in zip(fused[1], separate[1]):
        np.testing.assert_array_equal(a, b)


# Columns whose answer (or error) must be the general route's, one numpy_isin
# per marker: array subclasses, one row, and cells whose lookup fails, which
# the calls of numpy_isin stop before when the first marker is found.
INDICATOR_INPUTS = {
    **{f"{form} objects": column for form, column in array_subclasses(obj("a", "?", nan, "?", 1)).items()},
    **{f"{form} floats": column for form, column in array_subclasses(np.array([1.0, nan, -1.0])).items()},
    "one row": obj("?"),
    "unhashable cell": obj("a", nan, [1]),
    "failing equality": obj("?", Unequal()),
}


@pytest.mark.parametrize("stop_at_one", [False, True])
@pytest.mark.parametrize("markers", [[nan, 1, "?"], ["?", "", "-", nan], [None, True]], ids=repr)
@pytest.mark.parametrize("name", list(INDICATOR_INPUTS))
def test_answers_as_the_general_paths(name, markers, stop_at_one):
    assert_as_general_paths(
        lambda: quendry.numpy_compute_missing_indicator(INDICATOR_INPUTS[name], markers, stop_at_one), quendry)


def test_a_cell_after_the_first_marker_found_is_not_looked_up():
    cum, masks, found = quendry.numpy_compute_missing_indicator(obj("a", nan, [1]), [nan, 1], True)
    assert cum.tolist() == [False, True, False] and found == [nan]


def test_empty_column(general_paths):
    # Not in the table above: the two routes differ here. The calls of
    # numpy_isin read row 0 and raise IndexError (as the general paths do);
    # the one pass over the cells answers with empty masks and no marker
    # found, which is the sound answer, and is kept.
    if general_paths:
        with pytest.raises(IndexError):
            quendry.numpy_compute_missing_indicator(obj(), MARKERS)
    else:
        cum, masks, found = quendry.numpy_compute_missing_indicator(obj(), MARKERS)
        assert cum.shape == (0,) and cum.dtype == bool and masks == [] and found == []


def test_errors():
    with pytest.raises(TypeError):
        quendry.numpy_compute_missing_indicator(obj("a"), None)
    with pytest.raises(IndexError):
        quendry.numpy_compute_missing_indicator(np.array([], dtype=object), ["?"])
    cum, masks, found = quendry.numpy_compute_missing_indicator(np.array([], dtype=object), [])
    assert cum.shape == (0,) and found == []


def test_debug_prints(capsys):
    column = obj(*(["?"] + ["a"] * 119))
    quendry.numpy_compute_missing_indicator(column, ["?", "-"], debug=True)
    out = capsys.readouterr().out
    assert out.startswith("numpy_compute_missing_indicator(): Column: ['?' 'a'")
    assert out.count("'a'") == 49
    assert "\n\nnumpy_compute_missing_indicator():Checking for missing_value=?\n" in out
    assert "numpy_compute_missing_indicator():missing_value=? found: True\n" \
           "elapsed_time: numpy_isin_elapsed_end(s): " in out
    assert "missing_value=- found: False" in out
