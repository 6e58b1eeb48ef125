"""FCplus dataset characterisation: the column lists and the three
whole-matrix answers."""
import numpy as np
import pytest

from kestro_libs.utils import quendry

F = quendry.FCplus
NAN = float("nan")

# One column of each kind, with the answers expected per column:
# (column, missing, text, categorical)
def rows(*pattern):
    return np.array(list(pattern) * (80 // len(pattern)), dtype=object)


COLUMNS = [
    (rows("a", "b", "c", "d"), False, True, True),  # char_str
    (rows("1", "2"), False, True, True),  # int_str
    (rows("1.5", "2.5"), False, True, False),  # float_str
    (rows(1.0, 2.0, NAN, 4.0), True, False, True),  # float_int_num, NaN missing
    (np.arange(80), False, False, False),  # int_num, all distinct
    (rows(0.5, 1.5), False, False, False),  # float_num
    (rows(True, False), False, False, False),  # boolean
    (rows("?"), True, False, False),  # missing
    (rows(1, "?", 2, 3), True, False, True),  # int_num once the '?' rows are left out
]


def matrix(indices):
    return np.array([COLUMNS[i][0] for i in indices], dtype=object).T


def expected(indices, field):
    return [j for j, i in enumerate(indices) if COLUMNS[i][field]]


@pytest.mark.parametrize("indices", [list(range(len(COLUMNS))), [4, 5, 6], [7, 0], [8], [2, 4]])
def test_column_lists_and_answers(indices):
    X = matrix(indices)
    before = X.copy()
    missing = expected(indices, 1)
    text = expected(indices, 2)
    categorical = expected(indices, 3)
    assert F.get_dataset_missing_columns(X) == missing
    assert F.get_dataset_non_numeric_columns(X) == text
    assert F.find_categorical_columns(X) == categorical
    assert F.find_numerical_columns(X) == [j for j in range(len(indices)) if j not in categorical]
    assert F.is_dataset_missing(X) is (not missing)
    assert F.is_dataset_numeric(X) is (not text)
    assert F.is_dataset_preprocessed(X) is (not missing and not text)
    assert all(a is b for a, b in zip(X.ravel(), before.ravel()))


def test_one_dimensional_matrix():
    X = rows(1, "?", 2, 3)
    assert F.get_dataset_missing_columns(X) == [0]
    assert F.is_dataset_missing(X) is False and F.is_dataset_preprocessed(X) is False
    assert F.get_dataset_non_numeric_columns(X) == [] and F.is_dataset_numeric(X) is True
    assert F.find_categorical_columns(X) == [0] and F.find_numerical_columns(X) == []
    assert F.find_numerical_columns(np.arange(100)) == [0]


def test_matrix_without_columns():
    X = np.zeros((3, 0))
    for method in (F.find_categorical_columns, F.find_numerical_columns,
                   F.get_dataset_missing_columns, F.get_dataset_non_numeric_columns):
        assert method(X) == []
    for method in (F.is_dataset_missing, F.is_dataset_numeric, F.is_dataset_preprocessed):
        assert method(X) is True


def test_marker_lists():
    X = matrix([3, 8])
    defaults = quendry.global_missing_values_reference_list
    assert F.get_dataset_missing_columns(X, defaults) == F.get_dataset_missing_columns(X) == [0, 1]
    # An empty list is not replaced: the NaN are then no known marker, while the
    # lone '?' after the numbers is still found as a new one.
    assert F.get_dataset_missing_columns(X, missing_values_reference_list=[]) == [1]
    assert F.is_dataset_missing(matrix([3]), []) is True


def test_answers_stop_at_first_counted_column(monkeypatch):
    seen = []
    whatis = quendry.numpy_whatis

    def spy(column, markers):
        seen.append(column.tolist())
        return whatis(column, markers)

    monkeypatch.setattr(quendry, "numpy_whatis", spy)
    X = matrix([0, 3, 4])
    assert F.is_dataset_numeric(X) is False and len(seen) == 1
    seen.clear()
    assert F.is_dataset_missing(X) is False and len(seen) == 2
    seen.clear()
    assert F.get_dataset_missing_columns(X) == [1] and len(seen) == 3


def test_find_methods_pass_markers_on(monkeypatch):
    calls = []
    monkeypatch.setattr(F, "is_column_categorical",
                        lambda y, missing_values_reference_list=None:
                        calls.append((y.shape, missing_values_reference_list)) or True)
    assert F.find_categorical_columns(np.arange(4)) == [0]
    assert F.find_numerical_columns(np.zeros((2, 3)), None) == []
    assert calls == [((4, 1), None)] + [((2,), None)] * 3


def test_errors():
    with pytest.raises(AttributeError):
        F.is_dataset_numeric([[1, 2]])
    with pytest.raises(AttributeError):
        F.find_categorical_columns([[1, 2]])
