"""NumpyApplyAlongAxis and NumpyPermuteArray (through quendry's
numpy_permute_array)."""
import numpy as np
import pytest
from sklearn.base import clone

from kestro_libs.transformers import exportable as ex

X43 = np.arange(12.0).reshape(4, 3)


def double(v):
    return v * 2


def test_apply_defaults_and_extra_arguments():
    step = ex.NumpyApplyAlongAxis(double)
    assert vars(step) == {"func1d": double, "axis": 0, "index_list": [], "args": (),
                          "kwargs": {}}
    assert ex.NumpyApplyAlongAxis(double).index_list is not step.index_list
    step = ex.NumpyApplyAlongAxis(double, 0, [1], "extra", 7, scale=3)
    assert step.args == ("extra", 7) and step.kwargs == {"scale": 3}
    seen = []
    step.func1d = lambda v: seen.append(v.shape) or v
    step.transform(X43)
    assert seen == [(4,)]


@pytest.mark.parametrize("axis, positions, changed", [
    (0, [1], (slice(None), [1])),
    (0, [0, 2], (slice(None), [0, 2])),
    (0, [2, 1], (slice(None), [1, 2])),
    (0, [2, 0, 1], (slice(None), [0, 1, 2])),
    (0, [-1], (slice(None), [2])),
    (1, [0, 2], ([0, 2], slice(None))),
    (1, [3, 0], ([0, 3], slice(None))),
])
def test_apply_transforms_every_listed_slice(axis, positions, changed):
    Y = ex.NumpyApplyAlongAxis(double, axis, positions).transform(X43)
    expected = X43.copy()
    expected[changed] *= 2
    assert Y.shape == X43.shape
    np.testing.assert_array_equal(Y, expected)
    np.testing.assert_array_equal(X43, np.arange(12.0).reshape(4, 3))


def test_apply_takes_numpy_common_type():
    X = np.arange(6).reshape(2, 3)
    Y = ex.NumpyApplyAlongAxis(lambda v: v / 2, 0, [0]).transform(X)
    assert Y.dtype == np.float64
    np.testing.assert_array_equal(Y, [[0, 1, 2], [1.5, 4, 5]])


@pytest.mark.parametrize("step", [
    ex.NumpyApplyAlongAxis(double),
    ex.NumpyApplyAlongAxis(double, 0, []),
    ex.NumpyApplyAlongAxis(double, 2, [0]),
])
def test_apply_with_nothing_to_do_returns_x(step):
    assert step.transform(X43) is X43


def test_apply_errors():
    with pytest.raises(IndexError):
        ex.NumpyApplyAlongAxis(double, 0, [3]).transform(X43)
    with pytest.raises(ValueError):
        ex.NumpyApplyAlongAxis(double, 0, np.array([0, 1])).transform(X43)
    with pytest.raises(ZeroDivisionError):
        ex.NumpyApplyAlongAxis(lambda v: 1 // 0, 0, [0]).transform(X43)
    with pytest.raises(ValueError):
        ex.NumpyApplyAlongAxis(lambda v: v[:2], 0, [0]).transform(X43)
    with pytest.raises(AssertionError):
        ex.NumpyApplyAlongAxis(double, 0, [0]).transform(np.zeros(3))
    with pytest.raises(TypeError):
        ex.NumpyApplyAlongAxis()


def test_apply_fit_accepts_anything():
    step = ex.NumpyApplyAlongAxis(double)
    assert step.fit(np.zeros(3)) is step and step.fit(None) is step


def test_apply_refused_by_parameter_introspection():
    step = ex.NumpyApplyAlongAxis(double)
    for call in (step.get_params, lambda: clone(step), lambda: repr(step)):
        with pytest.raises(RuntimeError):
            call()


def test_permute_defaults():
    step = ex.NumpyPermuteArray()
    assert step.get_params() == {"permutation_indices": [], "axis": 0}
    assert ex.NumpyPermuteArray().permutation_indices is not step.permutation_indices
    assert step.fit(np.zeros(3)) is step


@pytest.mark.parametrize("indices, axis, expected", [
    ([2, 0, 1], 0, X43[:, [1, 2, 0]]),
    ([0, 1, 2], 0, X43),
    ([1, 0], 0, X43[:, [1, 0]]),
    ([10, 30, 20], 0, X43[:, [0, 2, 1]]),
    ([1, 0, 3, 2], 1, X43[[1, 0, 3, 2]]),
    ([], 0, X43),
    ([2, 0, 1], 2, X43),
])
def test_permute(indices, axis, expected):
    Y = ex.NumpyPermuteArray(indices, axis).transform(X43)
    np.testing.assert_array_equal(Y, expected)
    assert Y is not X43 and not np.shares_memory(Y, X43)


def test_permute_ending_line_shows_input_dims(trace):
    ex.NumpyPermuteArray([1, 0]).transform(np.zeros((10, 3)))
    assert trace() == ["NumpyPermuteArray: Starting transform(10x3)",
                       "NumpyPermuteArray: Ending transform(10x3)", "", ""]


def test_permute_return_line_shows_result(capsys):
    ex.debug_transform_return = True
    X = np.array([[1, 2, 3]])
    ex.NumpyPermuteArray([1, 0]).transform(X)
    assert capsys.readouterr().out == f"NumpyPermuteArray.transform({X})->{X[:, [1, 0]]}\n"


def test_permute_zero_rows():
    Y = ex.NumpyPermuteArray([1, 0, 2]).transform(np.zeros((0, 3)))
    assert Y.shape == (0, 3)


def test_permute_errors():
    with pytest.raises(IndexError):
        ex.NumpyPermuteArray([0, 1, 2, 3]).transform(X43)
    with pytest.raises(AssertionError):
        ex.NumpyPermuteArray([0]).transform(np.zeros(3))
