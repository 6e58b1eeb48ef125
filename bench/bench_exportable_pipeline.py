"""The exportable preprocessing pipeline end to end, and NumImputer.fit.

Pipeline: a one-million-row, twenty-column raw object array (ten text
columns of labels, ten columns of numbers written as text, both with the
markers "?", "", "-" and NaN) becomes a float32 matrix through two branches
of exportable steps: CompressStrings, NumpyReplaceMissingValues, CatImputer,
CatEncoder and float32_transform for the text columns; FloatStr2Float (which
turns the markers into NaN itself), NumImputer and float32_transform for the
number columns. The baseline is the closest scikit-learn pipeline: a
ColumnTransformer with, for the text columns, the markers replaced through
pandas, SimpleImputer and OrdinalEncoder, and for the number columns
pandas.to_numeric and SimpleImputer, then a cast to float32.

NumImputer.fit on a one-million-row, hundred-column float64 matrix with NaN
(two columns all NaN) against SimpleImputer(keep_empty_features=True).fit.
"""
import functools

import numpy as np
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.preprocessing import FunctionTransformer, OrdinalEncoder

from harness import Case
from kestro_libs.transformers import exportable

ROWS = 1_000_000
TEXT_COLUMNS = 10
NUMBER_COLUMNS = 10
MARKERS = ["?", "", "-", np.nan]


@functools.cache
def raw_array():
    rng = np.random.default_rng(0)
    labels = np.array(["red", "green", "blue", "New York", "San Francisco", "dark grey",
                       "north-east", "A 1", "b2", "small box", "?", "", "-", np.nan],
                      dtype=object)
    label_weights = np.array([12, 12, 12, 8, 8, 8, 6, 6, 6, 6, 4, 4, 4, 4], dtype=float)
    numbers = np.array([f"{v:.3f}" for v in rng.normal(50, 20, 20_000)] + ["?", "", "-"],
                       dtype=object)
    numbers = np.concatenate([numbers, np.array([np.nan], dtype=object)])
    number_weights = np.ones(len(numbers))
    number_weights[-4:] = 400.0
    X = np.empty((ROWS, TEXT_COLUMNS + NUMBER_COLUMNS), dtype=object)
    X[:, :TEXT_COLUMNS] = labels[rng.choice(len(labels), size=(ROWS, TEXT_COLUMNS),
                                            p=label_weights / label_weights.sum())]
    X[:, TEXT_COLUMNS:] = numbers[rng.choice(len(numbers), size=(ROWS, NUMBER_COLUMNS),
                                             p=number_weights / number_weights.sum())]
    return X


TEXT = list(range(TEXT_COLUMNS))
NUMBERS = list(range(TEXT_COLUMNS, TEXT_COLUMNS + NUMBER_COLUMNS))


def our_pipeline():
    markers = exportable.global_missing_values_reference_list
    text = Pipeline([
        ("select", exportable.ColumnSelector(TEXT)),
        ("compress", exportable.CompressStrings("string", ["char_str"] * len(TEXT),
                                                [markers] * len(TEXT))),
        ("missing", exportable.NumpyReplaceMissingValues(markers)),
        ("impute", exportable.CatImputer("most_frequent", np.nan)),
        ("encode", exportable.CatEncoder("ordinal", "auto", np.float64, "error")),
        ("float32", exportable.float32_transform()),
    ])
    numbers = Pipeline([
        ("select", exportable.ColumnSelector(NUMBERS)),
        ("floats", exportable.FloatStr2Float(["float_str"] * len(NUMBERS))),
        # FloatStr2Float has already turned the markers into NaN.
        ("impute", exportable.NumImputer("mean", np.nan)),
        ("float32", exportable.float32_transform()),
    ])
    return FeatureUnion([("text", text), ("numbers", numbers)])


def markers_to_nan(X):
    return pd.DataFrame(X).replace(MARKERS[:3], np.nan).to_numpy()


def to_numeric(X):
    return pd.DataFrame(X).apply(pd.to_numeric, errors="coerce").to_numpy(dtype=np.float64)


def to_float32(X):
    return X.astype(np.float32)


def baseline_pipeline():
    text = Pipeline([
        ("missing", FunctionTransformer(markers_to_nan)),
        ("impute", SimpleImputer(strategy="most_frequent")),
        ("encode", OrdinalEncoder(dtype=np.float64)),
    ])
    numbers = Pipeline([
        ("numeric", FunctionTransformer(to_numeric)),
        ("impute", SimpleImputer(strategy="mean")),
    ])
    columns = ColumnTransformer([("text", text, TEXT), ("numbers", numbers, NUMBERS)])
    return Pipeline([("columns", columns), ("float32", FunctionTransformer(to_float32))])


@functools.cache
def fitted():
    X = raw_array()
    return our_pipeline().fit(X), baseline_pipeline().fit(X)


@functools.cache
def float_matrix():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(ROWS, 100))
    X[rng.random(X.shape) < 0.1] = np.nan
    X[:, [17, 64]] = np.nan
    return X


def cases():
    yield Case(
        name="exportable pipeline fit_transform, 1e6 x 20 raw",
        ours=lambda: our_pipeline().fit_transform(raw_array()),
        baseline=lambda: baseline_pipeline().fit_transform(raw_array()),
        baseline_name="ColumnTransformer: replace/SimpleImputer/OrdinalEncoder, to_numeric/SimpleImputer",
        repeat=2,
    )
    yield Case(
        name="exportable pipeline transform (fitted), 1e6 x 20 raw",
        ours=lambda: fitted()[0].transform(raw_array()),
        baseline=lambda: fitted()[1].transform(raw_array()),
        baseline_name="the same ColumnTransformer, fitted",
        repeat=2,
    )
    yield Case(
        name="exportable NumImputer.fit, 1e6 x 100 float64",
        ours=lambda: exportable.NumImputer("mean", np.nan).fit(float_matrix()),
        baseline=lambda: SimpleImputer(strategy="mean", keep_empty_features=True).fit(
            float_matrix()),
        baseline_name="SimpleImputer(keep_empty_features=True).fit",
        repeat=3,
    )
