"""float32_transform and boolean2float: which inputs are converted, which
come back as the very object, the switch, and the trace."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.transformers import exportable as ex


def test_float32_converts_float64_only():
    X = np.array([[0.1, 2.0], [3.0, 4.0], [5.0, 1e-3]])
    Y = ex.float32_transform().transform(X)
    assert Y is not X and Y.dtype == np.float32 and Y.shape == (3, 2) and X.dtype == np.float64
    np.testing.assert_array_equal(Y, X.astype(np.float32))


@pytest.mark.parametrize("X", [
    np.zeros((2, 2), np.float32), np.zeros((2, 2), np.float16), np.zeros((2, 2), int),
    np.zeros((2, 2), bool), np.zeros((2, 2), object), np.array([["a", "b"]]),
])
def test_float32_passes_other_dtypes_through(X):
    dtype = X.dtype
    assert ex.float32_transform().transform(X) is X and X.dtype == dtype


def test_boolean2float():
    X = np.array([[True, False], [False, True]])
    Y = ex.boolean2float().transform(X)
    assert Y is not X and Y.dtype == np.float64 and X.dtype == bool
    np.testing.assert_array_equal(Y, [[1.0, 0.0], [0.0, 1.0]])
    for other in (np.array([[True, False]], dtype=object), np.array([[0, 1]]),
                  np.array([[0.5]])):
        assert ex.boolean2float().transform(other) is other


@pytest.mark.parametrize("cls", [ex.float32_transform, ex.boolean2float])
@pytest.mark.parametrize("flag, converts", [(False, False), (0, False), (None, False),
                                            (1, True), ("yes", True)])
def test_switch_values(cls, flag, converts):
    X = np.zeros((2, 2), np.float64 if cls is ex.float32_transform else bool)
    step = cls(flag)
    assert step.fit(X) is step
    assert (step.transform(X) is not X) == converts


@pytest.mark.parametrize("cls", [ex.float32_transform, ex.boolean2float])
def test_checks_and_errors(cls):
    step = cls()
    assert step.fit(None) is step and step.fit(np.zeros(5)) is step
    for flag in (True, False):
        with pytest.raises(AssertionError):
            cls(flag).transform(np.zeros(5))
    frame = pd.DataFrame({"a": [1.0]})
    with pytest.raises(TypeError, match=r"expects a numpy array.*X\.to_numpy\(\)"):
        step.transform(frame)
    assert cls(False).transform(frame) is frame
    assert cls().get_params() == {"activate_flag": True}


@pytest.mark.parametrize("cls", [ex.float32_transform, ex.boolean2float])
def test_trace_lines(trace, cls):
    name = cls.__name__
    cls().fit(np.zeros(5))
    X = np.zeros((3, 2), bool)
    ex.debug_transform_return = True
    Y = cls(False).transform(X)
    lines = trace()
    assert lines[:4] == [f"{name}: Starting fit(5x1)", f"{name}: Ending fit(5x1)",
                         f"{name}: Starting transform(3x2)", f"{name}: Ending transform(3x2)"]
    assert "\n".join(lines[4:]).startswith(f"{name}.transform({X})->{Y}")
