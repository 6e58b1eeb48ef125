"""numpy_select_columns and numpy_permute_array."""
import logging

import numpy as np
import pytest

from kestro_libs.utils import quendry

OUT_OF_RANGE = ("numpy_select_columns(): train_sample_columns_index_list {}th index is {}: "
                "this is out of dataset column range [0,{}-1]")
ONE_COLUMN = ("numpy_select_columns(): Input array has only one column. No column selection "
              "will occur.")


@pytest.fixture
def warnings_logged(caplog):
    caplog.set_level(logging.WARNING)
    return lambda: [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


@pytest.mark.parametrize("X", [
    np.arange(12).reshape(3, 4),
    np.arange(12).reshape(3, 4).T.copy().T,  # Fortran order
    np.arange(24).reshape(3, 8)[:, ::2],  # strided
    np.array([["a", 1, None, 2.5]] * 3, dtype=object),
])
def test_selects_listed_columns_in_order(X, warnings_logged):
    Y, flag = quendry.numpy_select_columns(X, [2, 0, 2])
    assert flag is True and Y is not X
    np.testing.assert_array_equal(Y, X[:, [2, 0, 2]])
    assert not np.shares_memory(Y, X)
    assert warnings_logged() == []


@pytest.mark.parametrize("indices", [None, [], (2, 0), range(2), np.array([0, 1])])
def test_no_list_selects_nothing_silently(indices, warnings_logged):
    X = np.arange(12).reshape(3, 4)
    Y, flag = quendry.numpy_select_columns(X, indices)
    assert Y is X and flag is False
    assert warnings_logged() == []


@pytest.mark.parametrize("indices, position, index", [([1, 4], 1, 4), ([-1], 0, -1),
                                                      ([0, 9, -3], 1, 9)])
def test_out_of_range_index_is_reported(indices, position, index, warnings_logged):
    X = np.arange(12).reshape(3, 4)
    Y, flag = quendry.numpy_select_columns(X, indices)
    assert Y is X and flag is False
    assert warnings_logged() == [OUT_OF_RANGE.format(position, index, 4),
                                 "No column selection will occur."]


@pytest.mark.parametrize("X", [np.arange(5), ["only"]])
def test_single_column_is_reported(X, warnings_logged):
    Y, flag = quendry.numpy_select_columns(X, [0])
    assert Y is X and flag is False
    assert warnings_logged() == [ONE_COLUMN]


def test_list_rows(warnings_logged):
    Y, flag = quendry.numpy_select_columns(["a", "b", "c"], [2, 0])
    assert flag is True and Y == ["c", "a"] and isinstance(Y[0], np.str_)
    mixed, _ = quendry.numpy_select_columns([1, "x", 2.5], [0, 2])
    assert mixed == ["1", "2.5"]  # numpy turns the row into text
    Y, flag = quendry.numpy_select_columns([], [0])
    assert flag is False and warnings_logged() == [OUT_OF_RANGE.format(0, 0, 0),
                                                   "No column selection will occur."]


def test_select_errors():
    with pytest.raises(TypeError):
        quendry.numpy_select_columns(np.zeros((2, 2)), ["a"])
    with pytest.raises(IndexError):
        quendry.numpy_select_columns(np.array(5), [0])
    with pytest.raises(TypeError):
        quendry.numpy_select_columns(np.zeros((2, 2)))


@pytest.mark.parametrize("indices, axis, order", [
    ([2, 0, 1], None, [1, 2, 0]),
    ([2, 0, 1], 0, [1, 2, 0]),
    ([30, 10, 20], 0, [1, 2, 0]),
    ([1, 0], 0, [1, 0]),  # fewer entries than columns: only that many columns
])
def test_permute_columns(indices, axis, order):
    X = np.arange(6).reshape(2, 3)
    Y = quendry.numpy_permute_array(X, indices, axis)
    np.testing.assert_array_equal(Y, X[:, order])
    assert not np.shares_memory(Y, X)


def test_permute_rows_and_other_axes():
    X = np.arange(9).reshape(3, 3)
    np.testing.assert_array_equal(quendry.numpy_permute_array(X, [2, 0, 1], axis=1),
                                  X[[1, 2, 0], :])
    for indices, axis in [([2, 0, 1], 5), (None, None), ([], 0)]:
        Y = quendry.numpy_permute_array(X, permutation_indices=indices, axis=axis)
        assert Y is not X and not np.shares_memory(Y, X)
        np.testing.assert_array_equal(Y, X)


def test_permute_errors():
    X = np.arange(6).reshape(2, 3)
    with pytest.raises(ValueError):
        quendry.numpy_permute_array(X, np.array([1, 0, 2]))
    with pytest.raises(IndexError):
        quendry.numpy_permute_array(X, [0, 1, 2, 3])
    with pytest.raises(IndexError):
        quendry.numpy_permute_array(np.arange(3), [2, 0, 1])
    assert X.tolist() == [[0, 1, 2], [3, 4, 5]]
