"""The steps chained in scikit-learn pipelines: a raw object matrix with the
markers "?", "", "-" and NaN becomes a float32 matrix; the shipped example
runs."""
import pathlib
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.preprocessing import FunctionTransformer
from sklearn.tree import DecisionTreeRegressor

from kestro_libs.transformers import exportable as ex
from support.quickstart_union import preprocessing

NAN = float("nan")
MARKERS = ex.global_missing_values_reference_list
RAW = np.array([
    ["New York", "red", "12.5", "3", True],
    ["Boston", "?", "?", "1", False],
    ["New York", "green", "7.25", "", True],
    ["-", "red", "", "2", False],
    [NAN, "blue", "3.5", "-", True],
    ["Boston", "", "8.0", "4", False],
], dtype=object)


def as_bool(X):
    return X.astype(bool)


def pipeline():
    text = Pipeline([
        ("select", ex.ColumnSelector([0, 1])),
        ("compress", ex.CompressStrings("string", ["char_str"] * 2, [MARKERS] * 2)),
        ("missing", ex.NumpyReplaceMissingValues(MARKERS)),
        ("impute", ex.CatImputer("most_frequent", np.nan)),
        ("encode", ex.CatEncoder("ordinal", "auto", np.float64, "error")),
        ("float32", ex.float32_transform()),
    ])
    numbers = Pipeline([
        ("select", ex.ColumnSelector([2, 3])),
        ("floats", ex.FloatStr2Float(["float_str", "float_str"])),
        ("missing", ex.NumpyReplaceMissingValues(MARKERS)),
        ("impute", ex.NumImputer("mean", np.nan)),
        ("float32", ex.float32_transform()),
    ])
    flags = Pipeline([
        ("select", ex.NumpyColumnSelector([4])),
        ("bool", FunctionTransformer(as_bool)),
        ("float", ex.boolean2float()),
        ("float32", ex.float32_transform()),
    ])
    return FeatureUnion([("text", text), ("numbers", numbers), ("flags", flags)])


def test_raw_matrix_becomes_float32():
    before = RAW.copy()
    Y = pipeline().fit_transform(RAW)
    assert Y.dtype == np.float32 and Y.shape == (6, 5)
    # Categories: Boston, NewYork | blue, green, red; missing cells take the most frequent.
    np.testing.assert_array_equal(Y[:, 0], [1, 0, 1, 0, 0, 0])
    np.testing.assert_array_equal(Y[:, 1], [2, 2, 1, 2, 0, 2])
    np.testing.assert_allclose(Y[:, 2], [12.5, 7.8125, 7.25, 7.8125, 3.5, 8.0])
    np.testing.assert_allclose(Y[:, 3], [3, 1, 2.5, 2, 2.5, 4])
    np.testing.assert_array_equal(Y[:, 4], [1, 0, 1, 0, 1, 0])
    assert all((a == b) or (a != a and b != b) for a, b in zip(RAW.ravel(), before.ravel()))


def test_fitted_pipeline_transforms_new_rows_and_clones():
    fitted = pipeline().fit(RAW)
    Y = fitted.transform(RAW[:2])
    assert Y.shape == (2, 5) and Y.dtype == np.float32
    twin = clone(pipeline())
    np.testing.assert_array_equal(twin.fit_transform(RAW), fitted.transform(RAW))


def test_grid_search_over_a_wrapped_estimator_setting():
    model = Pipeline([("prep", pipeline()), ("tree", DecisionTreeRegressor(random_state=0))])
    X = np.tile(RAW, (4, 1))  # every category in both folds
    y = np.arange(24.0)
    search = GridSearchCV(model, {"prep__numbers__impute__strategy": ["mean", "median"]}, cv=2,
                          error_score="raise")
    search.fit(X, y)
    imputer = search.best_estimator_.named_steps["prep"].transformer_list[1][1]
    assert imputer.named_steps["impute"].imputer.strategy == search.best_params_[
        "prep__numbers__impute__strategy"]


@pytest.mark.filterwarnings("ignore")
def test_quickstart_example_runs():
    root = pathlib.Path(__file__).resolve().parents[2]
    result = subprocess.run([sys.executable, str(root / "examples" / "quickstart.py")],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    assert "result: shape (12, 6), dtype float32" in result.stdout


# --- scikit-learn's global output setting ------------------------------------

def output_setting(setting):
    if setting == "polars":
        pytest.importorskip("polars")
    return sklearn.config_context(transform_output=setting)


def quickstart_pipeline():
    """The example's exportable pipeline on its shipped raw file (see
    examples/quickstart.py): the raw object matrix and the union of the text
    and number branches."""
    path = pathlib.Path(__file__).resolve().parents[2] / "examples" / "data" / "raw_mixed.csv"
    frame = pd.read_csv(path, dtype=str, keep_default_na=False, na_values=["NA"])
    raw = frame.to_numpy(dtype=object)
    return preprocessing(raw), raw


@pytest.mark.filterwarnings("ignore:When `set_output` is configured")  # FunctionTransformer's
@pytest.mark.parametrize("setting", ["pandas", "polars"])
@pytest.mark.parametrize("build", [quickstart_pipeline, lambda: (pipeline(), RAW)],
                         ids=["quickstart", "three branches"])
def test_pipeline_gives_the_same_matrix_under_every_output_setting(build, setting):
    model, X = build()
    expected = model.fit_transform(X)
    assert expected.dtype == np.float32
    with output_setting(setting):
        model, X = build()
        fitted = model.fit(X)
        # The union itself follows the setting (it is scikit-learn's own
        # class); the matrix it holds is the same.
        results = [fitted.transform(X), clone(fitted).fit_transform(X)]
    for got in results:
        got = np.asarray(got)
        assert got.dtype == np.float32
        np.testing.assert_array_equal(got, expected)


TEXT = np.array([["a", "x"], [np.nan, "y"], ["b", "x"], ["a", np.nan]], dtype=object)
NUMBERS = np.array([[1.0, np.nan, 2.0], [np.nan, np.nan, 4.0], [3.0, np.nan, 8.0]])

WRAPPED = [
    (lambda: ex.CatImputer("most_frequent", np.nan), TEXT),
    (lambda: ex.CatImputer("constant", np.nan), TEXT),
    (lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error"), TEXT[[0, 2]]),
    (lambda: ex.CatEncoder("onehot-dense", "auto", np.float64, "ignore"), TEXT[[0, 2]]),
    (lambda: ex.CatEncoder("onehot", "auto", np.float64, "ignore"), TEXT[[0, 2]]),
    (lambda: ex.NumImputer("mean", np.nan), NUMBERS),
    (lambda: ex.NumImputer("constant", np.nan), NUMBERS),
    (lambda: ex.OptStandardScaler(), NUMBERS[:, [0, 2]]),
]


@pytest.mark.parametrize("make, X", WRAPPED,
                         ids=["CatImputer", "CatImputer constant", "CatEncoder ordinal",
                              "CatEncoder onehot-dense", "CatEncoder onehot (sparse)",
                              "NumImputer", "NumImputer constant", "OptStandardScaler"])
def test_wrapped_steps_return_arrays_under_the_pandas_setting(make, X):
    expected = make().fit(X).transform(X)
    built_outside = make()
    with sklearn.config_context(transform_output="pandas"):
        results = [make().fit_transform(X), built_outside.fit(X).transform(X),
                   clone(built_outside).fit(X).transform(X)]
        # set_params followed by fit builds the estimator again.
        results.append(make().set_params(activate_flag=True).fit(X).transform(X)
                       if "activate_flag" in make().get_params() else results[0])
    for got in results:
        assert type(got) is type(expected)
        if hasattr(got, "toarray"):
            got, want = got.toarray(), expected.toarray()
        else:
            want = expected
        np.testing.assert_array_equal(got, want)


# --- a sparse one-hot encoding handed on ------------------------------------------

def one_hot_chain(encoding, form, last):
    """Texts one-hot encoded beside imputed numbers, the union's matrix in
    sparse form `form` (csr or csc), then `last`."""
    X_mixed = np.array([["a", 1.0], ["b", 2.0], [NAN, NAN], ["a", 4.0]], dtype=object)
    union = FeatureUnion([
        ("text", Pipeline([
            ("select", ex.NumpyColumnSelector([0])),
            ("impute", ex.CatImputer(strategy="most_frequent", missing_values=np.nan)),
            ("encode", ex.CatEncoder(encoding=encoding, categories="auto", dtype=np.float64,
                                     handle_unknown="ignore")),
        ])),
        ("numbers", Pipeline([
            ("select", ex.NumpyColumnSelector([1])),
            ("impute", ex.NumImputer(strategy="mean", missing_values=np.nan)),
        ])),
    ])
    as_form = FunctionTransformer(lambda M: M.asformat(form) if hasattr(M, "asformat") else M)
    return Pipeline([("union", union), ("form", as_form), ("last", last)]), X_mixed


@pytest.mark.parametrize("form", ["csr", "csc"])
@pytest.mark.parametrize("last", [
    lambda: ex.float32_transform(),
    lambda: ex.boolean2float(),
    lambda: ex.ColumnSelector([0, 2]),
    lambda: ex.NumpyColumnSelector([0, 2]),
    lambda: ex.NumpyPermuteArray([2, 0, 1]),
], ids=["float32_transform", "boolean2float", "ColumnSelector", "NumpyColumnSelector",
        "NumpyPermuteArray"])
def test_a_sparse_one_hot_matrix_goes_through_the_steps_that_hand_it_on(last, form):
    sparse_chain, X_mixed = one_hot_chain("onehot", form, last())
    dense_chain, _ = one_hot_chain("onehot-dense", form, last())
    want = dense_chain.fit_transform(X_mixed)
    for got in (sparse_chain.fit_transform(X_mixed), sparse_chain.transform(X_mixed)):
        assert got.format == form
        assert got.dtype == want.dtype
        np.testing.assert_array_equal(got.toarray(), want)
