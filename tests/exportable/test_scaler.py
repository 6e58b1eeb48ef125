"""OptStandardScaler against scikit-learn's StandardScaler."""
import numpy as np
import pytest
from sklearn.preprocessing import StandardScaler

from kestro_libs.transformers import exportable as ex

rng = np.random.default_rng(3)
X = rng.normal(5.0, 3.0, size=(50, 4))


@pytest.mark.parametrize("settings", [
    {},
    {"num_scaler_with_mean": False},
    {"num_scaler_with_std": False},
    {"num_scaler_with_mean": False, "num_scaler_with_std": False},
])
def test_scales_as_standard_scaler(settings):
    keys = {"num_scaler_copy": "copy", "num_scaler_with_mean": "with_mean",
            "num_scaler_with_std": "with_std"}
    expected = StandardScaler(**{keys[k]: v for k, v in settings.items()}).fit(X).transform(X)
    step = ex.OptStandardScaler(**settings)
    assert step.fit(X) is step
    np.testing.assert_allclose(step.transform(X), expected)


def test_attributes_and_owned_scaler():
    step = ex.OptStandardScaler(True, True, False, True)
    assert list(vars(step)) == ["use_scaler_flag", "num_scaler_copy", "num_scaler_with_mean",
                                "num_scaler_with_std", "scaler"]
    assert isinstance(step.scaler, StandardScaler)
    assert step.scaler.get_params()["with_mean"] is False


@pytest.mark.parametrize("flag", [False, 0, None, ""])
def test_switched_off_is_identity(flag):
    step = ex.OptStandardScaler(flag)
    assert "scaler" not in vars(step)
    assert step.get_params() == {"use_scaler_flag": flag, "num_scaler_copy": True,
                                 "num_scaler_with_mean": True, "num_scaler_with_std": True}
    assert step.fit(X) is step and "scaler" not in vars(step)
    assert step.transform(X) is X


def test_one_behaves_as_true():
    np.testing.assert_allclose(ex.OptStandardScaler(1).fit(X).transform(X),
                               StandardScaler().fit(X).transform(X))


def test_copy_false_may_scale_in_place():
    data = X.copy()
    ex.OptStandardScaler(num_scaler_copy=False).fit(data).transform(data)
    np.testing.assert_allclose(data, StandardScaler().fit(X).transform(X))


def test_set_params_reaches_the_fitted_scaler():
    step = ex.OptStandardScaler()
    step.set_params(num_scaler_with_mean=False)
    step.fit(X)
    np.testing.assert_allclose(step.transform(X), X / X.std(axis=0))


def test_switch_turned_on_after_construction():
    step = ex.OptStandardScaler(False)
    step.use_scaler_flag = True
    with pytest.raises(AttributeError, match="scaler"):
        step.transform(X)
    step.fit(X)
    np.testing.assert_allclose(step.transform(X), StandardScaler().fit(X).transform(X))


def test_errors():
    for flag in (True, False):
        with pytest.raises(AssertionError):
            ex.OptStandardScaler(flag).fit(np.zeros(4))
        with pytest.raises(AssertionError):
            ex.OptStandardScaler(flag).transform(np.zeros(4))
    with pytest.raises(Exception, match="not fitted"):
        ex.OptStandardScaler().transform(X)
    with pytest.raises(ValueError):
        ex.OptStandardScaler().fit(np.array([["a"]], dtype=object))
    with pytest.raises(TypeError):
        ex.OptStandardScaler(1, 2, 3, 4, 5)
