"""The native paths of tolvane (label maps and lookups, group-by aggregation
and keyed lookup), fed odd input, answer as their reference does or raise an
ordinary exception; none crashes or changes what it was given. The keyed
classes' cases also run with the fast paths forced off. The odd
columns and matrices are tolvane's inputs of the hostile-input sweep
(sweep_cases.py), which hands them to every native callable of the module."""
import copy

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from support.general_paths import both_paths
from support.odd_inputs import sweep_cases_beside

_cases = sweep_cases_beside(__file__)
COLUMNS, MATRICES = _cases.COLUMNS, _cases.MATRICES

# The label and keyed tests ask for this fixture: the native paths, then the
# general routes they bypass, against the same reference.
general_paths = both_paths(tolvane)


class Touchy:
    """Hashes like 1 but mutates the array it sits in when compared."""

    def __init__(self, home):
        self.home = home

    def __hash__(self):
        return hash(1)

    def __eq__(self, other):
        self.home[:] = None
        return False


class BadHash:
    def __hash__(self):
        raise RuntimeError("no hash")


@pytest.mark.parametrize("name", COLUMNS)
def test_label_map_and_lookup_match_python(name, general_paths):
    column = COLUMNS[name]
    before = copy.deepcopy(column)
    if name in ("2-d object", "0-d object"):
        # Rows of a 2-d array are unhashable; a 0-d array cannot be iterated.
        with pytest.raises(TypeError):
            tolvane.StringLabeler.get_label_map(column)
    else:
        expected = {}
        for value in column:
            expected.setdefault(value, len(expected))
        got = tolvane.StringLabeler.get_label_map(column)
        # Numeric arrays hand out a new scalar per cell: NaN cells stay apart.
        assert [(repr(k), v) for k, v in got.items()] == [(repr(k), v) for k, v in expected.items()]
    label_map = {"a": 0, "b": 1}
    values = np.asarray(column)
    if values.size:
        reference = np.vectorize(lambda x: label_map[x] if x in label_map else -1)(values)
        np.testing.assert_array_equal(tolvane.StringLabeler.get_labels(values, label_map),
                                      reference)
    if isinstance(column, np.ndarray):
        assert_same_objects(column, before)


def assert_same_objects(a, b):
    assert a.shape == b.shape
    for x, y in zip(a.ravel(), b.ravel()):
        assert x is y or x == y or (x != x and y != y)


def test_lookup_survives_cells_that_mutate_the_array(general_paths):
    column = np.empty(4, dtype=object)
    column[:] = ["a", "a", "a", "a"]
    column[0] = Touchy(column)
    label_map = {1: 5}
    out = tolvane.StringLabeler.get_labels(column, label_map)
    assert out.tolist()[0] == -1 and out.shape == (4,)


def test_hash_errors_propagate(general_paths):
    column = np.empty(2, dtype=object)
    column[:] = ["a", BadHash()]
    with pytest.raises(RuntimeError, match="no hash"):
        tolvane.StringLabeler.get_labels(column, {"a": 0})
    with pytest.raises(RuntimeError, match="no hash"):
        tolvane.StringLabeler.get_label_map(column)


@pytest.mark.parametrize("how", ["mean", "std", "median", "min", "max"])
@pytest.mark.parametrize("name", MATRICES)
def test_group_by_odd_matrices_match_pandas(name, how, general_paths):
    X = MATRICES[name]
    before = X.copy()
    cls = getattr(tolvane, "GroupBy" + how.capitalize())
    try:
        frame = pd.DataFrame(X)
        expected = getattr(frame.groupby(frame.columns[0]), how)()[frame.columns[1]]
    except Exception as error:
        with pytest.raises(type(error)):
            cls().fit(X)
        return
    fitted = cls().fit(X)
    pd.testing.assert_series_equal(fitted.aggs, expected, check_exact=True)
    rows = X[::-1]
    pd.testing.assert_series_equal(fitted.transform(rows),
                                   expected.reindex(pd.DataFrame(rows).iloc[:, 0]), check_exact=True)
    np.testing.assert_array_equal(X, before)


@pytest.mark.parametrize("aggs", [
    pd.Series([1.0, 2.0], index=pd.Index([1.0, 1.0])),  # repeated keys: reindex refuses
    pd.Series([1.0, 2.0], index=pd.Index([np.nan, 1.0])),
    pd.Series([1.0, 2.0], index=pd.MultiIndex.from_tuples([(1, 1), (2, 2)])),
    pd.Series([1, 2], index=pd.Index([1, 2]), dtype="Int64"),
    pd.Series(["a", "b"], index=pd.Index([1.0, 2.0])),
])
def test_lookup_of_unusual_fitted_series_matches_reindex(aggs, general_paths):
    fitted = tolvane.GroupByMean()
    fitted.aggs = aggs
    keys = pd.Series([1.0, 2.0, 3.0])
    try:
        expected = aggs.reindex(keys)
    except Exception as error:
        with pytest.raises(type(error)):
            fitted.get_val(keys)
        return
    pd.testing.assert_series_equal(fitted.get_val(keys), expected)


@pytest.mark.parametrize("name", MATRICES)
def test_frequency_odd_matrices_match_pandas(name, general_paths):
    X = MATRICES[name]
    before = X.copy()
    try:
        frame = pd.DataFrame(X)
        expected = frame.groupby([frame.columns[0]])[frame.columns[0]].count()
    except Exception as error:
        with pytest.raises(type(error)):
            tolvane.Frequency().fit(X)
        return
    fitted = tolvane.Frequency().fit(X)
    pd.testing.assert_series_equal(fitted.hsh_, expected, check_exact=True)
    rows = X[::-1]
    pd.testing.assert_series_equal(fitted.transform(rows),
                                   expected.reindex(pd.DataFrame(rows).iloc[:, 0]), check_exact=True)
    np.testing.assert_array_equal(X, before)
