"""The native paths of tolvane (label maps and lookups, group-by aggregation
and keyed lookup), fed odd input, answer as their reference does or raise an
ordinary exception; none crashes or changes what it was given. The keyed
classes' cases also run with the fast paths forced off. The odd
columns and matrices are tolvane's inputs of the hostile-input sweep
(sweep_cases.py), which hands them to every native callable of the module."""
import copy
import warnings

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from support.general_paths import both_paths, general_paths_only, same_answer
from support.group_by_reference import GROUP_BY, assert_same_series, outcome, reference_aggs, reference_transform
from support.odd_inputs import SubArray, sweep_cases_beside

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


def python_label_map(column):
    """The label map of the cells as iterating the column gives them."""
    label_map = {}
    for value in column:
        label_map.setdefault(value, len(label_map))
    return label_map


@pytest.mark.parametrize("name", COLUMNS)
def test_label_map_and_lookup_match_python(name, general_paths):
    column = COLUMNS[name]
    before = copy.deepcopy(column)
    # Rows of a 2-d array are unhashable, a 0-d array cannot be iterated, a
    # masked array gives its masked cells as an unhashable constant.
    expected, error = outcome(lambda: python_label_map(column))
    if error is not None:
        with pytest.raises(type(error)):
            tolvane.StringLabeler.get_label_map(column)
    else:
        got = tolvane.StringLabeler.get_label_map(column)
        # Numeric arrays hand out a new scalar per cell: NaN cells stay apart.
        assert [(repr(k), v) for k, v in got.items()] == [(repr(k), v) for k, v in expected.items()]
    label_map = {"a": 0, "b": 1}
    # An array (a subclass too) is looked up as it is, anything else as numpy reads it.
    values = column if isinstance(column, np.ndarray) else np.asarray(column)
    # No cells: the native lookup gives an empty int64 array where numpy's
    # vectorize raises (it cannot infer the output's dtype from no call).
    # That answer is kept (test_string_labeler.py::test_get_labels_empty_column),
    # so the oracle skips empty columns.
    if values.size:
        reference, error = outcome(
            lambda: np.vectorize(lambda x: label_map[x] if x in label_map else -1)(values))
        if error is not None:
            with pytest.raises(type(error)):
                tolvane.StringLabeler.get_labels(values, label_map)
        else:
            assert_same_array(tolvane.StringLabeler.get_labels(values, label_map), reference)
    if isinstance(column, np.ndarray):
        assert_same_objects(column, before)


def assert_same_array(ours, expected):
    """The same class of array (a masked array stays one), dtype, cells and mask."""
    assert same_answer(ours, expected), f"{ours!r} where the reference gives {expected!r}"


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


@pytest.mark.parametrize("name", GROUP_BY)
@pytest.mark.parametrize("label", MATRICES)
def test_group_by_odd_matrices_match_pandas(label, name, general_paths):
    X = MATRICES[label]
    before = X.copy()
    cls = getattr(tolvane, name)
    expected, error = outcome(lambda: reference_aggs(X, GROUP_BY[name]))
    if error is not None:
        with pytest.raises(type(error)):
            cls().fit(X)
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        fitted = cls().fit(X)
    assert_same_series(fitted.aggs, expected)
    for rows in (X, X[::-1]):
        assert_same_transform(fitted, expected, rows)
    assert_same_objects(X, before)


def assert_same_transform(fitted, expected, rows):
    """transform(rows) as the fitted Series reindexed on the first column
    gives it, or the error reindex raises (pandas cannot hash some dtypes
    unless the keys are the fitted ones, in order)."""
    looked_up, error = outcome(lambda: reference_transform(expected, rows))
    if error is not None:
        with pytest.raises(type(error)):
            fitted.transform(rows)
    else:
        assert_same_series(fitted.transform(rows), looked_up)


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


def reference_count(X):
    frame = pd.DataFrame(X)
    return frame.groupby([frame.columns[0]])[frame.columns[0]].count()


@pytest.mark.parametrize("label", MATRICES)
def test_frequency_odd_matrices_match_pandas(label, general_paths):
    X = MATRICES[label]
    before = X.copy()
    expected, error = outcome(lambda: reference_count(X))
    if error is not None:
        with pytest.raises(type(error)):
            tolvane.Frequency().fit(X)
        return
    fitted = tolvane.Frequency().fit(X)
    assert_same_series(fitted.hsh_, expected)
    for rows in (X, X[::-1]):
        assert_same_transform(fitted, expected, rows)
    assert_same_objects(X, before)


def labeler_subclass_matrices():
    """Label columns alone and beside a float64 cast, as masked arrays and as
    an ndarray subclass: what the one-array transform would write at once."""
    texts = np.array(["a", "b", None, "a"], dtype=object)
    both = np.column_stack([texts, np.array([1.5, np.nan, 2.0, -0.0], dtype=object)])
    mask = np.array([[False, False], [True, False], [False, True], [False, False]])
    yield "masked labels", np.ma.MaskedArray(texts[:, None], mask=mask[:, :1]), ["object"]
    yield "masked labels beside floats", np.ma.MaskedArray(both, mask=mask), ["object", "float64"]
    yield "subclassed labels", texts[:, None].view(SubArray), ["object"]
    yield "subclassed labels beside floats", both.view(SubArray), ["object", "float64"]


LABELER_SUBCLASSES = list(labeler_subclass_matrices())


@pytest.mark.parametrize("label, X, dtypes", LABELER_SUBCLASSES, ids=[c[0] for c in LABELER_SUBCLASSES])
def test_string_labeler_of_a_subclass_answers_as_the_general_paths(label, X, dtypes, general_paths):
    """An ndarray subclass reads its cells through its own indexing and
    iteration, past every gate: StringLabeler gives the general paths'
    answer, or raises their error."""
    def labelled():
        labeler = tolvane.StringLabeler(col_dtypes=dtypes, datetime_to_epoch=False).fit(X)
        return labeler.label_maps_, labeler.transform(X)

    with general_paths_only(tolvane):
        expected, error = outcome(labelled)
    if error is not None:
        with pytest.raises(type(error)):
            labelled()
        return
    label_maps, out = labelled()
    assert repr(label_maps) == repr(expected[0])
    assert_same_array(out, expected[1])
