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


# The cast back to the fit dtypes: imputed values are converted as numpy's
# cast converts them (nullable columns keep their own dtype), and a column
# where the cast would change a value the caller gave keeps the imputer's
# float64 values. Each fit column's mean is not whole.
FIT_COLUMNS = {
    "int64": [1, 2, 2, 2],                   # mean 1.75
    "int8": [-1, -2, -2, -2],                # mean -1.75: cut towards zero
    "bool": [True, False, False, False],     # mean 0.25
    "Int64": [1, 2, None, 2],                # mean 5/3
    "boolean": [True, False, None, False],   # mean 1/3
    "float32": [1.0, 2.0, 2.0, 2.0],         # mean 1.75
    "float64": [1.0, 2.0, 2.0, 2.0],
}
MEANS = {"int64": 1.75, "int8": -1.75, "bool": 0.25, "Int64": 5 / 3, "boolean": 1 / 3,
         "float32": 1.75, "float64": 1.75}
nan = float("nan")

# (fit dtype, case, column n given to transform, expected n: values and dtype,
# None for the fit dtype)
CAST_BACK = [
    ("int64", "imputed mean", [nan, 1.0], [1, 1], None),
    ("int64", "caller out of range", [nan, 2.0**63], [1.75, 2.0**63], "float64"),
    ("int64", "caller fraction", [nan, 1.5], [1.75, 1.5], "float64"),
    ("int64", "nothing missing", [3.0, 0.0], [3, 0], None),
    ("int8", "imputed mean", [nan, 1.0], [-1, 1], None),
    ("int8", "caller out of range", [nan, 300.0], [-1.75, 300.0], "float64"),
    ("int8", "caller fraction", [nan, 1.5], [-1.75, 1.5], "float64"),
    ("int8", "nothing missing", [-128.0, 127.0], [-128, 127], None),
    ("bool", "imputed mean", [nan, 0.0], [True, False], None),
    ("bool", "caller out of range", [nan, 2.0], [0.25, 2.0], "float64"),
    ("bool", "caller fraction", [nan, 0.5], [0.25, 0.5], "float64"),
    ("bool", "nothing missing", [1.0, 0.0], [True, False], None),
    ("Int64", "imputed mean", [nan, 7.0], [1, 7], None),
    ("Int64", "caller out of range", [nan, 2.0**63], [5 / 3, 2.0**63], "float64"),
    ("Int64", "caller fraction", [nan, 1.5], [5 / 3, 1.5], "float64"),
    ("Int64", "nothing missing", [4.0, -4.0], [4, -4], None),
    ("boolean", "imputed mean", [nan, 0.0], [True, False], None),
    ("boolean", "caller out of range", [nan, 2.0], [1 / 3, 2.0], "float64"),
    ("boolean", "caller fraction", [nan, 0.5], [1 / 3, 0.5], "float64"),
    ("boolean", "nothing missing", [0.0, 1.0], [False, True], None),
    ("float32", "imputed mean", [nan, 1.0], [1.75, 1.0], None),
    ("float32", "caller out of range", [nan, 1e39], [1.75, 1e39], "float64"),
    ("float32", "caller fraction", [nan, 1.5], [1.75, 1.5], None),
    ("float32", "nothing missing", [0.5, -0.5], [0.5, -0.5], None),
    ("float64", "imputed mean", [nan, 1.0], [1.75, 1.0], None),
    ("float64", "caller out of range", [nan, 1e308], [1.75, 1e308], None),
    ("float64", "caller fraction", [nan, 1.5], [1.75, 1.5], None),
    ("float64", "nothing missing", [0.5, -0.5], [0.5, -0.5], None),
]


@pytest.mark.parametrize("fit_dtype, case, given, values, dtype", CAST_BACK,
                         ids=[f"{row[0]}-{row[1]}" for row in CAST_BACK])
def test_cast_back_to_the_fit_dtypes(fit_dtype, case, given, values, dtype):
    fit_frame = pd.DataFrame({"n": pd.array(FIT_COLUMNS[fit_dtype], dtype=fit_dtype),
                              "k": [1, 2, 3, 4], "f": [1.0, np.nan, 2.0, 3.0]})
    assert fit_frame["n"].mean() == pytest.approx(MEANS[fit_dtype])
    wrapper = tolvane.ImputerWrapper().fit(fit_frame, None)
    X = pd.DataFrame({"n": given, "k": [5.0, 6.0], "f": [np.nan, 0.5]})
    expected = pd.DataFrame({"n": pd.array(values, dtype=dtype or fit_dtype),
                             "k": np.array([5, 6]), "f": [2.0, 0.5]})
    pd.testing.assert_frame_equal(wrapper.transform(X), expected, check_exact=True)


class LeavesGaps:
    """An imputer that hands the frame back with its missing cells as NaN."""

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X.to_numpy(dtype=float, na_value=np.nan)


@pytest.mark.parametrize("fit_dtype, expected", [
    ("int64", pd.array([np.nan, 2.0], dtype="float64")),  # no int64 holds a missing cell
    ("bool", pd.array([np.nan, 1.0], dtype="float64")),
    ("Int8", pd.array([None, 2], dtype="Int8")),
    ("boolean", pd.array([None, True], dtype="boolean")),
])
def test_a_cell_the_imputer_leaves_missing(fit_dtype, expected):
    wrapper = tolvane.ImputerWrapper()
    wrapper.sklimputr = LeavesGaps()
    wrapper.fit(pd.DataFrame({"n": pd.array([1, 0], dtype=fit_dtype)}), None)
    given = 1.0 if "bool" in fit_dtype else 2.0
    out = wrapper.transform(pd.DataFrame({"n": [np.nan, given]}))
    pd.testing.assert_series_equal(out["n"], pd.Series(expected, name="n"))
