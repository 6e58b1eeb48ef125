"""ImputerWrapper and ToValues: imputation of a DataFrame that keeps its
labels and fit dtypes, and the DataFrame's array."""
import numpy as np
import pandas as pd
import pytest
import sklearn
import sklearn.base
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer

from kestro_libs.taviron.transforms import ossery, tolvane


@pytest.fixture
def frame():
    return pd.DataFrame({"count": [1, 2, 3, 6], "price": [1.5, np.nan, 2.5, 3.5]},
                        index=[10, 11, 12, 13])


def test_imputer_wrapper_identity():
    first, second = tolvane.ImputerWrapper(), tolvane.ImputerWrapper()
    assert isinstance(first.sklimputr, SimpleImputer)
    assert first.sklimputr.get_params() == SimpleImputer().get_params()
    assert first.name == "Imputer"
    for wrapper in (first, second):
        assert wrapper.uid.startswith("TA2-Imputer_")
        assert wrapper.long_name == wrapper.uid
        assert len(wrapper.uid) == len("TA2-Imputer_") + 36
    assert first.uid != second.uid
    assert list(vars(first)) == ["sklimputr", "name", "uid", "long_name"]


def test_imputer_wrapper_fills_means_resets_index_and_keeps_fit_dtypes(frame):
    wrapper = tolvane.ImputerWrapper()
    assert wrapper.fit(frame, None) is wrapper
    pd.testing.assert_series_equal(wrapper.dtypes_, frame.dtypes)
    missing = pd.DataFrame({"count": [np.nan, 4.0], "price": [np.nan, 1.0]}, index=[7, 3])
    out = wrapper.transform(missing)
    assert list(out.index) == [0, 1]
    assert list(out.columns) == ["count", "price"]
    assert out["count"].dtype == np.int64 and out["price"].dtype == np.float64
    assert out["count"].tolist() == [3, 4]  # the mean 3.0 cast to the fit dtype
    assert out["price"].tolist() == [2.5, 1.0]
    assert missing.isna().sum().sum() == 2  # input untouched


def test_imputer_wrapper_labels_come_from_the_transform_input():
    # Integer labels: the imputer records no feature names to check.
    fit_frame = pd.DataFrame({0: [1.0, np.nan], 1: [2, 4]})
    wrapper = tolvane.ImputerWrapper().fit(fit_frame, None)
    out = wrapper.transform(pd.DataFrame({0: [np.nan], 1: [3]}, index=["r"]))
    assert list(out.columns) == [0, 1] and list(out.index) == [0]
    assert out.dtypes.tolist() == [np.float64, np.int64]
    with pytest.raises(ValueError):  # the imputer refuses other feature names
        tolvane.ImputerWrapper().fit(pd.DataFrame({"a": [1.0]}), None).transform(
            pd.DataFrame({"b": [1.0]}))


def test_imputer_wrapper_errors(frame):
    with pytest.raises(NotFittedError):
        tolvane.ImputerWrapper().transform(frame)
    wrapper = tolvane.ImputerWrapper()
    with pytest.raises(AttributeError):
        wrapper.fit(frame.to_numpy(), None)
    assert not hasattr(wrapper, "dtypes_")
    wrapper.fit(frame, None)
    with pytest.raises(AttributeError):
        wrapper.transform(frame.to_numpy())
    with pytest.raises(ValueError):  # a column with no observed value is dropped
        tolvane.ImputerWrapper().fit(frame.assign(empty=np.nan), None).transform(
            frame.assign(empty=np.nan))
    assert wrapper.fit(frame) is wrapper  # y is optional


def test_to_values():
    values = tolvane.ToValues()
    assert values.uid.startswith("TV-_") and len(values.uid) == 4 + 36
    assert values.uid == values.long_name == values.name
    assert isinstance(values, ossery.TavironTransformer)
    assert values.get_params() == {}
    assert repr(values) == "kestro_libs.taviron.transforms.tolvane.ToValues()"
    with pytest.raises(NotImplementedError, match="set_params not implemented yet"):
        values.set_params(a=1)
    frame = pd.DataFrame({"a": [1, 2], "b": [3.0, 4.0]})
    assert values.fit(frame, None) is values
    out = values.transform(frame)
    np.testing.assert_array_equal(out, [[1.0, 3.0], [2.0, 4.0]])
    assert out.shape == (2, 2)
    assert values.fit_transform(frame, [0, 1]).shape == (2, 2)
    clone = sklearn.base.clone(values)
    assert type(clone) is tolvane.ToValues
    with pytest.raises(AttributeError):
        values.transform([1, 2])
    assert values.fit(frame) is values  # y is optional
    np.testing.assert_array_equal(values.fit_transform(frame), out)


def test_imputer_wrapper_under_scikit_learns_pandas_output(frame):
    missing = pd.DataFrame({"count": [np.nan, 4.0], "price": [np.nan, 1.0]}, index=[7, 3])
    expected = tolvane.ImputerWrapper().fit(frame, None).transform(missing)
    with sklearn.config_context(transform_output="pandas"):
        out = tolvane.ImputerWrapper().fit(frame, None).transform(missing)
    pd.testing.assert_frame_equal(out, expected)
    assert list(out.index) == [0, 1]
