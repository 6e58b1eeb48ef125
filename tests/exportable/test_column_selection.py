"""ColumnSelector (through quendry's numpy_select_columns) and
NumpyColumnSelector."""
import logging
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kestro_libs.transformers import exportable as ex

X5 = np.arange(20).reshape(4, 5)


def test_column_selector_attributes():
    step = ex.ColumnSelector([1])
    assert vars(step) == {"activate_flag": True, "columns_indices_list": [1],
                          "columns_selected_flag": False}
    assert step.get_params() == {"activate_flag": True, "columns_indices_list": [1]}
    positions = [3]
    assert ex.ColumnSelector(positions, 0).columns_indices_list is positions


@pytest.mark.parametrize("positions, expected", [
    ([2, 0], [2, 0]),
    ([4], [4]),
    ([1, 1, 3], [1, 1, 3]),
    ([0, 1, 2, 3, 4], [0, 1, 2, 3, 4]),
])
def test_selects_listed_columns_in_list_order(positions, expected):
    step = ex.ColumnSelector(positions)
    Y = step.transform(X5)
    np.testing.assert_array_equal(Y, X5[:, expected])
    assert step.columns_selected_flag is True
    assert not np.shares_memory(Y, X5)


@pytest.mark.parametrize("step", [
    ex.ColumnSelector([1], activate_flag=False),
    ex.ColumnSelector([1], activate_flag=0),
    ex.ColumnSelector(None),
    ex.ColumnSelector([]),
    ex.ColumnSelector((1, 2)),
    ex.ColumnSelector(np.array([1, 2])),
])
def test_nothing_to_select_returns_x_itself(step, caplog):
    step.columns_selected_flag = "previous"
    with caplog.at_level(logging.WARNING):
        assert step.transform(X5) is X5
    assert step.columns_selected_flag is False
    assert caplog.records == []


@pytest.mark.parametrize("positions", [[5], [-1], [0, 7], [1, -2, 3]])
def test_out_of_range_positions_raise_value_error(positions, caplog):
    step = ex.ColumnSelector(positions)
    with caplog.at_level(logging.WARNING), pytest.raises(ValueError) as info:
        step.transform(X5)
    assert str(info.value) == (f"ColumnSelector: cannot select the positions {positions!r} from "
                               "5 columns: every position must lie in [0, 5)")
    assert step.columns_selected_flag is False
    # quendry's own warnings still reach the root logger
    assert [r.getMessage() for r in caplog.records][-1] == "No column selection will occur."


def test_one_column_array_is_selected():
    X = np.arange(3).reshape(3, 1)
    step = ex.ColumnSelector([0])
    Y = step.transform(X)
    assert Y is not X and Y.shape == (3, 1) and step.columns_selected_flag is True


def test_three_dimensional_arrays_select_along_the_second_axis():
    X = np.arange(24).reshape(2, 3, 4)
    np.testing.assert_array_equal(ex.ColumnSelector([2, 0]).transform(X), X[:, [2, 0]])
    with pytest.raises(AssertionError):
        ex.ColumnSelector([0]).fit(X)


def test_fit_learns_nothing_and_checks_two_dims():
    step = ex.ColumnSelector([7])
    assert step.fit(X5) is step and step.columns_selected_flag is False
    with pytest.raises(AssertionError):
        step.fit(np.zeros(3))
    with pytest.raises(AttributeError):
        step.fit([[1, 2]])
    with pytest.raises(AttributeError):
        step.transform([[1, 2]])


def test_list_input_without_assertions():
    code = textwrap.dedent("""
        from kestro_libs.transformers import exportable as ex
        ex.debug = True
        step = ex.ColumnSelector([2, 0])
        selected = step.transform([10, 20, 30])
        print([int(v) for v in selected], type(selected).__name__, step.columns_selected_flag)
        one = [5]
        print(ex.ColumnSelector([0]).transform(one) is one)
    """)
    result = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True)
    assert result.stdout.split("\n") == [
        "ColumnSelector: Starting transform(3x1)",
        "ColumnSelector: Ending transform(2x1)",
        "[30, 10] list True",
        "ColumnSelector: Starting transform(1x1)",
        "ColumnSelector: Ending transform(1x1)",
        "True",
        "",
    ], result.stderr


def test_numpy_column_selector_defaults_and_fit():
    step = ex.NumpyColumnSelector()
    assert step.columns == [] and step.get_params() == {"columns": []}
    assert ex.NumpyColumnSelector().columns is not step.columns
    assert step.fit(None) is step and step.fit("anything", y=3) is step
    assert step.transform(X5) is X5


@pytest.mark.parametrize("columns, expected", [
    ([1], X5[:, [1]]),
    ([3, 0, 3], X5[:, [3, 0, 3]]),
    ([-1], X5[:, [-1]]),
    (2, X5[:, 2]),
])
def test_numpy_column_selector_selects(columns, expected):
    Y = ex.NumpyColumnSelector(columns).transform(X5)
    assert Y.shape == expected.shape
    np.testing.assert_array_equal(Y, expected)


def test_numpy_column_selector_keeps_zero_as_no_selection():
    assert ex.NumpyColumnSelector(0).transform(X5) is X5


def test_numpy_column_selector_errors():
    with pytest.raises(IndexError):
        ex.NumpyColumnSelector([9]).transform(X5)
    with pytest.raises(AssertionError):
        ex.NumpyColumnSelector([0]).transform(np.zeros(3))
    with pytest.raises(ValueError):
        ex.NumpyColumnSelector(np.array([0, 1])).transform(X5)
