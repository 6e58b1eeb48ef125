"""The metric functions of CustomScorers against hand-computed values and
against the same computation written with numpy and scikit-learn."""
import copy
import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import mean_squared_error, mean_squared_log_error


@pytest.fixture(scope="module")
def C(galdric):
    return galdric.CustomScorers


# (actual, pred, gini, normalized), worked out by hand from the ranking by
# prediction, highest first, ties in input order.
HAND_COMPUTED = [
    ([1, 2, 3], [0.1, 0.2, 0.3], 1 / 9, 1.0),           # perfect ranking
    ([1, 2, 3], [0.3, 0.2, 0.1], -1 / 9, -1.0),         # reversed ranking
    ([1, 2, 3], [5, 5, 5], -1 / 9, -1.0),               # ties keep input order
    ([3, 2, 1], [5, 5, 5], 1 / 9, 1.0),
    ([0, 1, 0, 1], [0.9, 0.8, 0.2, 0.1], -0.125, -0.5),  # (0+1+1+2)/2 - 5/2, /4; self 0.25
    ([0, 0, 1, 1], [0.4, 0.3, 0.2, 0.1], -0.25, -1.0),   # (0+0+1+2)/2 - 5/2, /4
    ([2, 0, 1], [np.nan, 1.0, 0.5], -2 / 9, -1.0),       # NaN ranks last: (0+1+3)/3 - 2, /3
    ([5], [1.0], 0.0, np.nan),                          # one row: 5/5 - 1 = 0
]


@pytest.mark.parametrize("actual, pred, gini, normalized", HAND_COMPUTED)
def test_hand_computed_values(C, quiet, actual, pred, gini, normalized):
    assert C.gini(actual, pred) == pytest.approx(gini, abs=1e-15)
    value, _ = quiet(C.normalized_gini_coefficient, actual, pred)
    if np.isnan(normalized):
        assert np.isnan(value)
    else:
        assert value == pytest.approx(normalized, abs=1e-12)
    assert isinstance(C.gini(actual, pred), np.float64)
    assert isinstance(value, np.float64)


def test_ties_of_signed_zeros_and_nans_keep_input_order(C, reference_gini):
    # -0.0 equals 0.0 and every NaN ranks last, in input order, as numpy sorts them.
    actual = [1, 2, 3, 4, 5, 6]
    pred = [0.0, np.nan, -0.0, -np.nan, 0.0, -1.0]
    assert C.gini(actual, pred) == reference_gini(actual, pred)
    # ranked true values 1, 3, 5, 6, 2, 4: running sums 1, 4, 9, 15, 17, 21
    assert C.gini(actual, pred) == pytest.approx((67 / 21 - 3.5) / 6)


RNG = np.random.default_rng(7)
SIZE = 2_000
FLOATS = RNG.normal(size=SIZE)
INTS = RNG.integers(0, 5, SIZE)
WITH_NAN = np.where(RNG.random(SIZE) < 0.1, np.nan, FLOATS)
MATRIX = np.ascontiguousarray(RNG.random((SIZE, 3)))
READ_ONLY = FLOATS.copy()
READ_ONLY.flags.writeable = False

# The same true values and predictions in every layout and dtype numpy reads.
LAYOUTS = {
    "float64": (INTS.astype(float), FLOATS),
    "int64 true, ties in predictions": (INTS, INTS[::-1].copy()),
    "bool true": (INTS > 2, FLOATS),
    "uint8 / float32": (INTS.astype(np.uint8), FLOATS.astype(np.float32)),
    "float16 predictions": (FLOATS ** 2, FLOATS.astype(np.float16)),
    "NaN predictions": (INTS, WITH_NAN),
    "infinite predictions": (INTS, np.where(INTS == 4, np.inf, -np.inf)),
    "strided column views": (MATRIX[:, 0], MATRIX[:, 2]),
    "reversed views": (FLOATS[::-1], INTS[::-1]),
    "read-only": (READ_ONLY, READ_ONLY),
    "big-endian": (INTS.astype(">i8"), FLOATS.astype(">f8")),
    "lists": (INTS.tolist(), FLOATS.tolist()),
    "series with labels": (pd.Series(INTS, index=np.arange(SIZE)[::-1]), pd.Series(FLOATS)),
    "object cells": (INTS.astype(object), FLOATS.astype(object)),
    "None in objects": (np.array([1, None, 3], dtype=object), np.array([0.1, 0.2, 0.3])),
    "numeric texts": (np.array(["1", "2", "3"], dtype=object), np.array([0.3, 0.2, 0.1])),
    "column vectors": (INTS.reshape(-1, 1), FLOATS.reshape(-1, 1)),
    "nullable integers": (pd.Series(INTS, dtype="Int64"), FLOATS),
    "empty": (np.array([]), np.array([])),
    # numpy stacks these without complaint (dropping imaginary parts, or
    # taking the second column of true values as predictions); so do we.
    "complex true values": (np.array([1 + 2j, 3j, 2]), [0.5, 0.1, 0.2]),
    "two-dimensional true values": (np.arange(6).reshape(3, 2), [1.0, 2.0, 3.0]),
    "large": (np.tile(INTS, 50), np.tile(FLOATS, 50)),
}


@pytest.mark.parametrize("name", LAYOUTS)
def test_matches_numpy_bit_for_bit(C, quiet, reference_gini, name):
    actual, pred = LAYOUTS[name]
    before = copy.deepcopy((actual, pred))
    expected, expected_warnings = quiet(reference_gini, actual, pred)
    ours, our_warnings = quiet(C.gini, actual, pred)
    np.testing.assert_array_equal(ours, expected)
    assert our_warnings == expected_warnings
    self_ours, _ = quiet(C.gini, actual, actual)
    self_expected, _ = quiet(reference_gini, actual, actual)
    np.testing.assert_array_equal(self_ours, self_expected)
    normalized, _ = quiet(C.normalized_gini_coefficient, actual, pred)
    np.testing.assert_array_equal(normalized, quiet(np.divide, expected, self_expected)[0])
    # The caller's data is only read.
    for given, kept in zip((actual, pred), before):
        np.testing.assert_array_equal(np.asarray(given), np.asarray(kept))


@pytest.mark.parametrize("actual", [[1, 1, 1], [0, 0, 0, 0]])
def test_constant_true_values_give_nan_with_a_warning(C, quiet, actual):
    value, caught = quiet(C.normalized_gini_coefficient, actual, [0.3, 0.1, 0.2, 0.4][:len(actual)])
    assert np.isnan(value)
    assert caught and all("invalid value" in text for text in caught)


def test_empty_input_gives_nan_not_an_error(C, quiet):
    value, caught = quiet(C.gini, [], [])
    assert np.isnan(value) and caught


@pytest.mark.parametrize("actual, pred", [([1, 2, 3], [1, 2]), (np.arange(5), np.arange(6.0))])
def test_lengths_differ(C, actual, pred):
    with pytest.raises(AssertionError) as info:
        C.gini(actual, pred)
    assert str(info.value) == ""
    with pytest.raises(AssertionError):
        C.normalized_gini_coefficient(actual, pred)


@pytest.mark.parametrize("actual, pred", [
    (["a", "b"], [1.0, 2.0]),
    (np.array(["1", "x"], dtype=object), [1.0, 2.0]),
    (np.array(["2020-01-01", "2020-01-02"], dtype="datetime64[D]"), [1.0, 2.0]),
    ([[1, 2], [3]], [1.0, 2.0]),  # ragged
])
def test_unreadable_values_raise_numpys_error(C, reference_gini, actual, pred):
    with pytest.raises(Exception) as expected:
        reference_gini(actual, pred)
    with pytest.raises(type(expected.value)) as ours:
        C.gini(actual, pred)
    assert str(ours.value) == str(expected.value)


def test_arity(C):
    with pytest.raises(TypeError):
        C.normalized_gini_coefficient([1, 2], [1, 2], [1, 1])
    with pytest.raises(TypeError):
        C.gini([1, 2])
    assert C.gini(actual=[1, 2, 3], pred=[0.1, 0.2, 0.3]) == C.gini([1, 2, 3], [0.1, 0.2, 0.3])
    assert C.normalized_gini_coefficient(a=[1, 2, 3], p=[3, 2, 1]) == pytest.approx(-1.0)


Y_TRUE = np.array([[0.5, 1.0], [1.0, 2.0], [7.0, 3.0], [2.0, 0.0]])
Y_PRED = np.array([[0.0, 2.0], [1.5, 2.0], [6.0, 3.5], [2.5, 0.5]])
WEIGHTS = np.array([1.0, 2.0, 0.5, 1.0])


@pytest.mark.parametrize("name, sklearn_metric", [
    ("root_mean_squared_error", mean_squared_error),
    ("root_mean_squared_log_error", mean_squared_log_error),
])
@pytest.mark.parametrize("kwargs", [
    {},
    {"multioutput": "raw_values"},
    {"multioutput": [0.3, 0.7]},
    {"sample_weight": WEIGHTS},
    {"sample_weight": WEIGHTS, "multioutput": "raw_values"},
])
def test_root_metrics_are_roots_of_sklearns(C, name, sklearn_metric, kwargs):
    ours = getattr(C, name)(Y_TRUE, Y_PRED, **kwargs)
    expected = sklearn_metric(Y_TRUE, Y_PRED, **kwargs) ** 0.5
    np.testing.assert_array_equal(ours, expected)
    assert np.ndim(ours) == (1 if kwargs.get("multioutput") == "raw_values" else 0)


def test_root_metrics_hand_computed(C):
    assert C.root_mean_squared_error([1, 2, 3], [1, 2, 7]) == pytest.approx((16 / 3) ** 0.5)
    np.testing.assert_allclose(
        C.root_mean_squared_error([[0, 0], [0, 0]], [[3, 1], [3, 1]], multioutput="raw_values"),
        [3.0, 1.0])
    e = np.e - 1  # log1p(e - 1) = 1
    assert C.root_mean_squared_log_error([0, 0], [e, e]) == pytest.approx(1.0)


def test_root_metrics_pass_sklearns_errors_on(C):
    with pytest.raises(ValueError) as expected:
        mean_squared_log_error([1, 2], [-1, 2])
    with pytest.raises(ValueError) as ours:
        C.root_mean_squared_log_error([1, 2], [-1, 2])
    assert str(ours.value) == str(expected.value)
    with pytest.raises(ValueError):
        C.root_mean_squared_error([1, 2, 3], [1, 2])


def test_class_shape(galdric, C):
    assert C.__bases__ == (object,)
    assert C.__doc__ is None
    assert [name for name in vars(C) if not name.startswith("__") or name == "__init__"] == [
        "__init__", "root_mean_squared_log_error", "root_mean_squared_error", "gini",
        "normalized_gini_coefficient"]
    assert vars(galdric.customScorers) == {}
    signatures = {
        C.__init__: "(self)",
        C.root_mean_squared_log_error:
            "(y_true, y_pred, sample_weight=None, multioutput='uniform_average')",
        C.root_mean_squared_error:
            "(y_true, y_pred, sample_weight=None, multioutput='uniform_average')",
        C.gini: "(actual, pred)",
        C.normalized_gini_coefficient: "(a, p)",
    }
    for fn, text in signatures.items():
        assert str(inspect.signature(fn)) == text
        assert fn.__module__ == "kestro_libs.sklearn.galdric"


def test_module_names_are_looked_up_at_call_time(galdric, C, monkeypatch):
    # normalized_gini_coefficient reaches gini through the module's CustomScorers.
    class Other:
        @staticmethod
        def gini(actual, pred):
            return np.float64(len(pred))

    monkeypatch.setattr(galdric, "CustomScorers", Other)
    assert C.normalized_gini_coefficient([1, 2, 3], [1, 2]) == 2 / 3
    monkeypatch.undo()
    monkeypatch.setattr(galdric, "mean_squared_error", lambda *args, **kwargs: 9.0)
    assert C.root_mean_squared_error([1], [2]) == 3.0
