"""CatImputer and CatEncoder: the estimator each builds, what fit and
transform hand to it, the activation switch, rebuilding from the current
settings, and errors passed through."""
import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder

from kestro_libs.transformers import exportable as ex

CATS = np.array([["a", "x"], [np.nan, "y"], ["a", np.nan], ["b", "y"]], dtype=object)


# --- CatImputer -------------------------------------------------------------

def test_cat_imputer_attributes_and_imputer():
    step = ex.CatImputer("most_frequent", np.nan, "7", False)
    assert list(vars(step)) == ["sklearn_version_family", "strategy", "missing_values",
                                "activate_flag", "imputer"]
    assert isinstance(step.imputer, SimpleImputer)
    params = step.imputer.get_params()
    assert params["strategy"] == "most_frequent" and params["missing_values"] is np.nan
    assert params["keep_empty_features"] is False


def test_cat_imputer_matches_simple_imputer():
    step = ex.CatImputer("most_frequent", np.nan)
    assert step.fit(CATS) is step
    expected = SimpleImputer(strategy="most_frequent", missing_values=np.nan).fit_transform(CATS)
    np.testing.assert_array_equal(step.transform(CATS), expected)
    assert step.transform(CATS).tolist() == [["a", "x"], ["a", "y"], ["a", "y"], ["b", "y"]]


@pytest.mark.parametrize("make", [
    lambda: ex.CatImputer("constant", np.nan),
    lambda: ex.NumImputer("constant", np.nan),
], ids=["CatImputer", "NumImputer"])
def test_constant_strategy_keeps_all_missing_columns(make):
    X = np.array([[1.0, np.nan], [np.nan, np.nan]])
    step = make()
    assert step.imputer.get_params()["keep_empty_features"] is True
    Y = step.fit(X).transform(X)
    assert Y.shape == (2, 2)
    np.testing.assert_array_equal(Y, [[1.0, 0.0], [0.0, 0.0]])
    assert "bad_columns" not in vars(step)


def test_cat_imputer_switch_off_learns_nothing_and_returns_input():
    step = ex.CatImputer("most_frequent", np.nan, activate_flag=0)
    imputer = step.imputer
    assert step.fit(CATS) is step and step.imputer is imputer
    assert not hasattr(step.imputer, "statistics_")
    assert step.transform(CATS) is CATS


def test_cat_imputer_fit_rebuilds_the_imputer_from_current_settings():
    step = ex.CatImputer("most_frequent", np.nan)
    first = step.imputer
    step.set_params(strategy="constant", missing_values="y")
    X = np.array([["a", "x"], ["b", "y"]], dtype=object)
    step.fit(X)
    assert step.imputer is not first
    assert step.imputer.get_params()["strategy"] == "constant"
    assert step.transform(X).tolist() == [["a", "x"], ["b", "missing_value"]]


def test_cat_imputer_errors_pass_through():
    with pytest.raises(NotFittedError):
        ex.CatImputer("most_frequent", np.nan).transform(CATS)
    with pytest.raises(ValueError):
        ex.CatImputer("no-such-strategy", np.nan).fit(CATS)
    for method in ("fit", "transform"):
        with pytest.raises(AssertionError):
            getattr(ex.CatImputer("most_frequent", np.nan, activate_flag=False), method)(
                np.array(["a"]))


# --- CatEncoder -------------------------------------------------------------

@pytest.mark.parametrize("encoding, kind, params", [
    ("ordinal", OrdinalEncoder, {}),
    ("onehot", OneHotEncoder, {"sparse_output": True, "handle_unknown": "ignore"}),
    ("onehot-dense", OneHotEncoder, {"sparse_output": False, "handle_unknown": "ignore"}),
    ("other", OrdinalEncoder, {}),
    (None, OrdinalEncoder, {}),
    (3, OrdinalEncoder, {}),
])
def test_encoder_choice(encoding, kind, params):
    step = ex.CatEncoder(encoding, [["a", "b"]], np.float32, "ignore")
    assert type(step.encoder) is kind
    built = step.encoder.get_params()
    assert built["categories"] == [["a", "b"]] and built["dtype"] is np.float32
    for key, value in params.items():
        assert built[key] == value
    if kind is OrdinalEncoder:
        # handle_unknown stays an attribute only: the encoder keeps its default.
        assert built["handle_unknown"] == "error"
    assert step.handle_unknown == "ignore"


def test_encoder_attributes_in_order():
    step = ex.CatEncoder("ordinal", "auto", np.float64, "error")
    assert list(vars(step)) == ["encoding", "categories", "dtype", "handle_unknown",
                                "sklearn_version_family", "activate_flag", "encoder"]


@pytest.mark.parametrize("family", ["019", "020dev"])
def test_old_version_families_ask_for_categorical_encoder(family):
    with pytest.raises(ImportError, match="cannot import name 'CategoricalEncoder'"):
        ex.CatEncoder("onehot", "auto", np.float64, "error", family)


def test_old_version_family_builds_categorical_encoder_where_present(monkeypatch):
    import sklearn.preprocessing

    class CategoricalEncoder:
        def __init__(self, **kwargs):
            self.kwargs = kwargs

    monkeypatch.setattr(sklearn.preprocessing, "CategoricalEncoder", CategoricalEncoder,
                        raising=False)
    step = ex.CatEncoder("whatever", "auto", np.float64, "ignore", "019")
    assert step.encoder.kwargs == {"encoding": "whatever", "categories": "auto",
                                   "dtype": np.float64, "handle_unknown": "ignore"}


@pytest.mark.parametrize("encoding", ["ordinal", "onehot", "onehot-dense"])
def test_encoder_matches_scikit_learn(encoding):
    X = np.array([["b", "x"], ["a", "y"], ["b", "y"]], dtype=object)
    step = ex.CatEncoder(encoding, "auto", np.float64, "error")
    assert step.fit(X) is step
    if encoding == "ordinal":
        reference = OrdinalEncoder(dtype=np.float64)
    else:
        reference = OneHotEncoder(dtype=np.float64, sparse_output=encoding == "onehot")
    expected = reference.fit_transform(X)
    got = step.transform(X)
    if encoding == "onehot":
        got, expected = got.toarray(), expected.toarray()
    np.testing.assert_array_equal(got, expected)
    assert step.categories_found is step.encoder.categories_


def test_encoder_switch_off_sets_nothing():
    step = ex.CatEncoder("ordinal", "auto", np.float64, "error", activate_flag=False)
    assert step.fit(CATS) is step
    assert "categories_found" not in vars(step)
    assert step.transform(CATS) is CATS


def test_encoder_fit_rebuilds_from_current_settings():
    X = np.array([["a"], ["b"]], dtype=object)
    step = ex.CatEncoder("ordinal", "auto", np.float64, "error")
    step.set_params(encoding="onehot-dense")
    step.fit(X)
    assert type(step.encoder) is OneHotEncoder
    np.testing.assert_array_equal(step.transform(X), [[1.0, 0.0], [0.0, 1.0]])


def test_encoder_errors_pass_through():
    X = np.array([["a"], ["b"]], dtype=object)
    with pytest.raises(NotFittedError):
        ex.CatEncoder("ordinal", "auto", np.float64, "error").transform(X)
    step = ex.CatEncoder("ordinal", "auto", np.float64, "error").fit(X)
    with pytest.raises(ValueError, match="unknown categor"):
        step.transform(np.array([["c"]], dtype=object))
    with pytest.raises(AssertionError):
        step.transform(np.array(["a"], dtype=object))


@pytest.mark.parametrize("make, name", [
    (lambda: ex.CatImputer("most_frequent", np.nan), "CatImputer"),
    (lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error"), "CatEncoder"),
])
def test_trace_lines(trace, make, name):
    ex.debug_transform_return = True
    X = np.array([["a"], ["b"], ["a"]], dtype=object)
    step = make()
    step.fit(X)
    Y = step.transform(X)
    lines = trace()
    assert lines[:4] == [f"{name}: Starting fit(3x1)", f"{name}: Ending fit(3x1)",
                         f"{name}: Starting transform(3x1)", f"{name}: Ending transform(3x1)"]
    assert lines[4] == f"{name}.transform({X})->{Y}".split("\n")[0]
