"""NumpyReplaceMissingValues and NumpyReplaceUnknownValues (through quendry's
numpy_replace_values), checked against a reference built cell by cell."""
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from kestro_libs.transformers import exportable as ex
from kestro_libs.utils import quendry
from support.general_paths import assert_as_general_paths
from support.odd_inputs import array_subclasses

nan = np.nan


def is_null(v):
    return v is None or (isinstance(v, float) and math.isnan(v))


def reference_replace(X, filling, markers, invert=False):
    """Cell-by-cell reference: null markers match null cells, other markers
    match by hash and equality in their own type."""
    per_column = isinstance(markers[0], list)
    Y = np.empty(X.shape, dtype=object)
    for j in range(X.shape[1]):
        R = markers[j] if per_column else markers
        has_null = any(is_null(v) for v in R)
        others = {v for v in R if not is_null(v)}
        for i in range(X.shape[0]):
            v = X[i, j]
            found = (has_null and is_null(v)) or (not is_null(v) and v in others)
            Y[i, j] = filling if found != invert else v
    return Y


def same(a, b):
    assert a.shape == b.shape and a.dtype == b.dtype == object
    for x, y in zip(a.ravel(), b.ravel()):
        assert (is_null(x) and is_null(y) and type(x) is type(y)) or (x == y and type(x) is type(y)), (x, y)


MIXED = np.array([["?", 1, "a"], [None, -1, ""], [nan, "-1", "-"], ["b", -1.0, "?"]], dtype=object)


@pytest.mark.parametrize("markers", [
    ["?", nan],
    ["?", "", "-", nan],
    [-1],
    ["?", -1, nan],
    [None],
    [["?"], ["-1"], ["", "-"]],
    [["?", nan], [], ["?"]],
])
@pytest.mark.parametrize("filling", [nan, 0, "missing"])
def test_missing_values_replaced(markers, filling):
    X = MIXED.copy()
    Y = ex.NumpyReplaceMissingValues(markers, filling).transform(X)
    same(Y, reference_replace(MIXED, filling, markers))
    same(X, MIXED)


@pytest.mark.parametrize("layout", ["C", "F", "strided", "readonly"])
def test_missing_values_over_layouts(layout):
    base = np.array([[1.0, -1.0, 3.0, nan], [-1.0, 2.0, nan, 4.0]] * 3)
    X = {"C": base, "F": np.asfortranarray(base), "strided": base[::2, ::2],
         "readonly": base.copy()}[layout]
    if layout == "readonly":
        X.setflags(write=False)
    Y = ex.NumpyReplaceMissingValues([-1, nan], 0).transform(X)
    same(Y, reference_replace(X.astype(object), 0, [-1, nan]))


def test_float_matrix_without_match_becomes_object():
    X = np.array([[1.0, 2.0], [3.0, 4.0]])
    Y = ex.NumpyReplaceMissingValues(["?"]).transform(X)
    assert Y is not X and Y.dtype == object
    np.testing.assert_array_equal(Y.astype(float), X)


@pytest.mark.parametrize("markers", [None, []])
def test_no_markers_returns_x_itself(markers):
    X = np.array([["?", 1]], dtype=object)
    step = ex.NumpyReplaceMissingValues(markers)
    assert step.missing_values == [] and step.transform(X) is X


def test_missing_values_constructor():
    markers = ["?"]
    step = ex.NumpyReplaceMissingValues(markers, None)
    assert step.missing_values is markers and step.filling_values is np.nan
    assert step.fit(None) is step
    with pytest.raises(TypeError):
        ex.NumpyReplaceMissingValues()
    with pytest.raises(TypeError):
        ex.NumpyReplaceMissingValues([], 1, 2)


def test_missing_values_errors():
    with pytest.raises(IndexError):
        ex.NumpyReplaceMissingValues([["?"], ["-"]]).transform(MIXED)
    with pytest.raises(AssertionError):
        ex.NumpyReplaceMissingValues(["?"]).transform(np.array(["?"], dtype=object))
    with pytest.raises(TypeError):
        ex.NumpyReplaceMissingValues([{"unhashable"}]).transform(MIXED)


TRAIN = np.array([["a", 1], ["b", 2], ["a", 3]], dtype=object)


def test_unknown_values_learn_and_replace():
    step = ex.NumpyReplaceUnknownValues()
    assert step.fit(TRAIN) is step
    assert step.known_values_list == [["a", "b"], [1, 2, 3]]
    Y = step.transform(np.array([["c", 2], ["b", 5]], dtype=object))
    same(Y, np.array([[nan, 2], ["b", nan]], dtype=object))


def test_unknown_values_constructor_defaults():
    step = ex.NumpyReplaceUnknownValues()
    assert list(vars(step)) == ["missing_values_reference_list", "known_values_list",
                                "filling_values", "filling_values_list"]
    assert step.missing_values_reference_list is ex.global_missing_values_reference_list
    assert step.known_values_list == [] and step.filling_values is np.nan
    assert step.filling_values_list == []
    assert ex.NumpyReplaceUnknownValues().known_values_list is not step.known_values_list


def test_unknown_values_learn_into_their_own_list():
    given = []
    step = ex.NumpyReplaceUnknownValues(given)
    step.fit(TRAIN)
    assert given == [] and step.known_values_list is not given
    assert step.known_values_list == [["a", "b"], [1, 2, 3]]


def test_unknown_values_learn_once():
    step = ex.NumpyReplaceUnknownValues().fit(TRAIN)
    learned = step.known_values_list
    step.fit(np.array([["z", 9]], dtype=object))
    assert step.known_values_list is learned and learned == [["a", "b"], [1, 2, 3]]
    fresh = ex.NumpyReplaceUnknownValues(**step.get_params())
    X = np.array([["a", 9], ["q", 1]], dtype=object)
    same(fresh.transform(X), step.transform(X))


def test_unknown_values_leave_out_markers_and_keep_text_as_it_is():
    X = np.array([["new york", 1.5], ["?", nan], ["", 2.5], ["paris", 1.5], [None, "-"]],
                 dtype=object)
    step = ex.NumpyReplaceUnknownValues().fit(X)
    assert step.known_values_list == [["new york", "paris"], [1.5, 2.5]]
    test = np.array([["new york", 2.5], ["newyork", "?"]], dtype=object)
    same(step.transform(test), np.array([["new york", 2.5], [nan, nan]], dtype=object))


def test_unknown_values_mixed_column_keeps_value_types():
    X = np.array([["a"], [1], [2.5], ["a"]], dtype=object)
    step = ex.NumpyReplaceUnknownValues().fit(X)
    assert step.known_values_list == [["a", 1, 2.5]]
    assert [type(v) for v in step.known_values_list[0]] == [str, int, float]
    same(step.transform(np.array([[1], ["1"]], dtype=object)), np.array([[1], [nan]], dtype=object))


def test_unknown_values_numeric_columns():
    X = np.array([[1.0, 5], [nan, 6], [1.0, 5]])
    step = ex.NumpyReplaceUnknownValues(missing_values_reference_list=[]).fit(X)
    assert step.known_values_list == [[1.0], [5.0, 6.0]]
    same(step.transform(np.array([[nan, 6.0]])), np.array([[nan, 6.0]], dtype=object))


def test_unknown_values_one_dimensional_fit_is_one_column():
    step = ex.NumpyReplaceUnknownValues().fit(np.array(["x", "y", "x"], dtype=object))
    assert step.known_values_list == [["x", "y"]]


@pytest.mark.parametrize("known", [["a", "b"], (["a"], [1])])
def test_unknown_values_given_lists_are_not_learned(known):
    step = ex.NumpyReplaceUnknownValues(known)
    step.fit(TRAIN)
    assert step.known_values_list is known
    Y = step.transform(TRAIN)
    same(Y, reference_replace(TRAIN, nan, list(known) if isinstance(known, tuple) else known,
                              invert=True))


def test_unknown_values_fill_value_and_columns():
    step = ex.NumpyReplaceUnknownValues(filling_values=-9).fit(TRAIN)
    same(step.transform(np.array([["c", 3, "extra"]], dtype=object)[:, :2]),
         np.array([[-9, 3]], dtype=object))
    with pytest.raises(IndexError):
        step.transform(np.array([["a", 1, 2]], dtype=object))


# The replacement is quendry's numpy_replace_values: its native pass and the
# general path (quendry's switch) give one answer, or one exception. A cell
# that fails in column 0 fails before a missing list of column 2 is found.
def failing_first_column():
    X = np.empty((1, 3), dtype=object)
    X[0] = [{"a": 1}, 1, 2]
    return X


@pytest.mark.parametrize("step, X", [
    (lambda: ex.NumpyReplaceUnknownValues(known_values_list=[["a"], [1]]), failing_first_column),
    (lambda: ex.NumpyReplaceUnknownValues(known_values_list=[["a"], [1]]), lambda: TRAIN[:, [0, 1, 0]]),
    (lambda: ex.NumpyReplaceUnknownValues(known_values_list=[["a"]]), lambda: TRAIN),
    (lambda: ex.NumpyReplaceUnknownValues().fit(TRAIN), lambda: MIXED[:, :2]),
    (lambda: ex.NumpyReplaceMissingValues([["?"], ["-"]]), failing_first_column),
    *[(lambda: ex.NumpyReplaceUnknownValues().fit(TRAIN), lambda form=form: array_subclasses(TRAIN)[form])
      for form in ["masked", "subclass", "matrix"]],
    *[(lambda: ex.NumpyReplaceMissingValues(["?", nan]), lambda form=form: array_subclasses(MIXED)[form])
      for form in ["masked", "subclass", "matrix"]],
], ids=["unhashable cell before a missing list", "a missing list", "one list for two columns",
        "learned lists", "missing markers, unhashable cell before a missing list",
        "masked", "subclass", "matrix", "missing markers, masked", "missing markers, subclass",
        "missing markers, matrix"])
def test_replacement_answers_as_the_general_paths(step, X):
    assert_as_general_paths(lambda: step().transform(X()), ex, quendry)


def test_a_cell_failing_before_a_missing_list_is_what_fails():
    with pytest.raises(TypeError, match="unhashable"):
        ex.NumpyReplaceUnknownValues(known_values_list=[["a"], [1]]).transform(failing_first_column())


def test_unknown_values_transform_before_learning_returns_x():
    X = TRAIN.copy()
    assert ex.NumpyReplaceUnknownValues().transform(X) is X


def test_unknown_values_failed_fit_learns_nothing(monkeypatch):
    step = ex.NumpyReplaceUnknownValues()
    calls = []

    def failing_unique(values):
        calls.append(1)
        if len(calls) == 2:
            raise RuntimeError("second column")
        return pd.unique(values)

    fake_pandas = type("pandas", (), {"unique": staticmethod(failing_unique), "_libs": pd._libs})
    monkeypatch.setattr(ex, "pd", fake_pandas)
    with pytest.raises(RuntimeError):
        step.fit(TRAIN)
    assert step.known_values_list == []


def test_unknown_values_clone_keeps_learned_lists():
    step = ex.NumpyReplaceUnknownValues().fit(TRAIN)
    copy = clone(step)
    assert copy.known_values_list == step.known_values_list


# The steps call quendry's numpy_replace_values, which replaces the cells of
# an object matrix in one native pass while the functions it calls by name
# are quendry's own; results and errors must be those of its per-column path
# (numpy_isin and numpy_putmask per column), taken when one of them is
# rebound.
from kestro_libs.utils import quendry  # noqa: E402


def per_column_replacement(X, **arguments):
    native_putmask = quendry.numpy_putmask
    quendry.numpy_putmask = lambda *args: native_putmask(*args)
    try:
        return quendry.numpy_replace_values(X, **arguments)
    finally:
        quendry.numpy_putmask = native_putmask

ORACLE_MATRICES = {
    "mixed": MIXED,
    "fortran": np.asfortranarray(MIXED),
    "strided": np.concatenate([MIXED, MIXED], axis=1)[::2, ::2],
    "reversed": MIXED[::-1, ::-1],
    "readonly": (lambda a: (a.setflags(write=False), a)[1])(MIXED.copy()),
    "one column": MIXED[:, :1],
    "no columns": MIXED[:, :0],
    "no rows": MIXED[:0],
    "floats": np.array([[1.0, nan], [-1.0, 2.0]]),
    "texts": np.array([["?", "a"], ["b", "-"]]),
    "odd cells": np.array([[pd.NaT, b"?"], [pd.NA, (1, 2)], [np.float32("nan"), 1 + 0j]],
                          dtype=object),
}
ORACLE_MARKERS = [["?", "", "-", nan], [-1, "?"], [None], [["?"], ["-1"], [""], ["x"]],
                  [[nan], [], ["?"], []], ["-1", 1], [pd.NaT]]


@pytest.mark.parametrize("name", list(ORACLE_MATRICES))
@pytest.mark.parametrize("markers", ORACLE_MARKERS)
@pytest.mark.parametrize("invert", [False, True])
def test_native_pass_gives_quendry_result(name, markers, invert):
    X = ORACLE_MATRICES[name]
    step = (ex.NumpyReplaceUnknownValues(markers, -7) if invert
            else ex.NumpyReplaceMissingValues(markers, -7))
    try:
        expected = per_column_replacement(X, filling_value=-7, reference_values_list=markers,
                                          invert_flag=invert)
    except Exception as error:  # the step must raise the same
        with pytest.raises(type(error)):
            step.transform(X)
        return
    Y = step.transform(X)
    assert Y.shape == expected.shape and Y.dtype == expected.dtype
    for a, b in zip(Y.ravel(), expected.ravel()):
        if X.dtype == object:
            assert a is b or (is_null(a) and is_null(b))
        else:
            assert type(a) is type(b) and (a == b or (is_null(a) and is_null(b)))


def test_unhashable_cell_raises_like_quendry():
    X = np.array([[["list"], "a"]], dtype=object)
    X[0, 0] = ["list"]
    with pytest.raises(TypeError):
        per_column_replacement(X, filling_value=0, reference_values_list=["?"])
    with pytest.raises(TypeError):
        quendry.numpy_replace_values(X, filling_value=0, reference_values_list=["?"])
    with pytest.raises(TypeError):
        ex.NumpyReplaceMissingValues(["?"]).transform(X)


def test_cell_rewriting_the_matrix_while_it_is_matched():
    # The cell's hash runs during the marker lookup and drops the matrix's
    # references to the cell itself and to the cell below it.
    X = np.empty((3, 1), dtype=object)
    X[:, 0] = ["a", "b", "c"]

    class SelfReplacing:
        def __hash__(self):
            X[0, 0] = "replaced"
            X[1, 0] = "".join(["?"])
            return 1

    X[0, 0] = SelfReplacing()
    Y = ex.NumpyReplaceMissingValues(["?"]).fit(X).transform(X)
    # The cell keeps the object that was read and matched, alive; the rows
    # after the rewrite are read as they are then.
    assert type(Y[0, 0]).__name__ == "SelfReplacing" and hash(Y[0, 0]) == 1
    assert is_null(Y[1, 0]) and Y[2, 0] == "c"
    assert X[:, 0].tolist() == ["replaced", "?", "c"]


def test_rebound_replacement_is_called(monkeypatch):
    calls = []

    def numpy_replace_values(X, filling_value, reference_values_list, invert_flag=False):
        calls.append((filling_value, reference_values_list, invert_flag))
        return "replaced"

    monkeypatch.setattr(ex, "numpy_replace_values", numpy_replace_values)
    assert ex.NumpyReplaceMissingValues(["?"], 0).transform(MIXED) == "replaced"
    assert ex.NumpyReplaceUnknownValues([["a"]], 1).transform(MIXED) == "replaced"
    assert calls == [(0, ["?"], False), (1, [["a"]], True)]


def test_rebound_quendry_helper_is_honoured(monkeypatch):
    seen = []

    def numpy_isin(X, values_reference_list, debug=False):
        seen.append(len(X))
        return np.zeros(len(X), dtype=bool)

    monkeypatch.setattr(quendry, "numpy_isin", numpy_isin)
    Y = ex.NumpyReplaceMissingValues(["?"]).transform(MIXED)
    assert seen == [4, 4, 4]
    same(Y, MIXED)
