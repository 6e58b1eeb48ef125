"""A scipy sparse matrix or sparse array at every public entry point that
reads data, in each of scipy's 14 forms (csr, csc, coo, bsr, dia, lil and dok,
as *_matrix and as *_array) holding floats, ints and bools.

Each entry point either gives the answer its dense call gives on
X.toarray() (sparse where it hands X on, X itself where it returns X, the new
columns or the statistics as arrays), or refuses with a clear TypeError:
    "<who> expects a dense numpy array, got a scipy sparse matrix; pass X.toarray()"
where it reads cells that sparse storage does not offer, or
    "<who> cannot index a scipy <format> by column; pass X.tocsr()"
where it takes the formats scipy indexes by column (csr, csc, lil, dok and
coo_array) and was handed another. Never another exception, nothing printed
before a refusal, and the caller's matrix is never changed.

Every native callable is either in the table or named among those that read
no data, so a new entry point is decided here rather than by accident.
"""
import contextlib
import io
import math
import re
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp
from sklearn.decomposition import PCA
from sklearn.preprocessing import MaxAbsScaler, StandardScaler
from sklearn.tree import DecisionTreeRegressor

from kestro_libs.sklearn import galdric
from kestro_libs.taviron.transforms import ossery, tolvane, varnel, zorvel
from kestro_libs.transformers import exportable as ex
from kestro_libs.utils import mirrow, prandel
from kestro_libs.utils import quendry as q
from support.column_functions import Ratio
from support.native_callables import native_callables
from support.processes import run_script

FORMATS = [f"{kind}_{form}" for kind in ["csr", "csc", "coo", "bsr", "dia", "lil", "dok"]
           for form in ["matrix", "array"]]
# The sparse arrays that also hold a column as one dimension.
VECTOR_FORMATS = ["csr_array", "coo_array", "dok_array"]

# The dense matrices: zeros, which sparse storage leaves out, in every column.
DENSE = {
    "float": np.array([[1.0, 0.0], [0.0, 2.0], [3.0, 4.0]]),
    "float with NaN": np.array([[1.0, 0.0], [np.nan, 2.0], [3.0, np.nan]]),
    "int": np.array([[1, 0], [0, 2], [3, 4]]),
    "bool": np.array([[True, False], [False, True], [True, True]]),
}

TOARRAY = "{who} expects a dense numpy array, got a scipy sparse matrix; pass X.toarray()"
TOCSR = "{who} cannot index a scipy {form} by column; pass X.tocsr()"

GROUP_BY = ["GroupByMean", "GroupByStd", "GroupByMedian", "GroupByMin", "GroupByMax"]
M = q.global_missing_values_reference_list


# --- helpers for the calls -----------------------------------------------------

def names(X):
    return [f"c{j}" for j in range(X.shape[1])]


def fit_described(t, X, y=None):
    """`t` fitted on X with the names and dtypes of its columns."""
    return t.fit(X, y, names(X), [X.dtype] * X.shape[1])


def dense_fitted(t, rows=3):
    """`t` fitted on a dense matrix of the table's shape."""
    X = DENSE["float"][:rows]
    return t.fit(X, X[:, 0], names(X), [X.dtype] * X.shape[1])


def selector(cls, *args):
    X = DENSE["float"]
    return cls([0], 1, "regression", *args).fit(X, X[:, 1])


def tgen(datatypes=("numeric", "numeric")):
    return varnel.TGen(np.add, "add", 2, [[d] for d in datatypes], [[], []])


def ta1():
    return varnel.TA1(np.log1p, "log1p", ["numeric"], [])


def ta2():
    return varnel.TA2(np.add, "add", ["numeric"], [], ["numeric"], [])


def tam():
    """TAM of an estimator whose answer on a sparse matrix is its dense
    answer (PCA's solver, and the signs of its components, may differ)."""
    return varnel.TAM(MaxAbsScaler(), "maxabs")


def tb1(estimator=StandardScaler):
    return varnel.TB1(estimator, "s", ["numeric"], [])


# --- the table -------------------------------------------------------------------
# (id, who the refusal names (or the names, where fit and transform both
# read X), what X is, call with X). The id starts with the
# native callables the call reaches ("Class.fit+transform" for both, a module
# prefix where two modules hold the name), then what sets the row apart. X is
# the 3 x 2 "matrix", or the "column" (3 x 1, and one-dimensional where scipy
# offers it).

EXPORTABLE = [
    ("ColumnSelector.fit", "ColumnSelector.fit", "matrix", lambda X: ex.ColumnSelector([1]).fit(X)),
    ("ColumnSelector.transform", "numpy_select_columns", "matrix",
     lambda X: ex.ColumnSelector([1]).transform(X)),
    ("NumpyColumnSelector.fit", "NumpyColumnSelector.fit", "matrix",
     lambda X: ex.NumpyColumnSelector([1]).fit(X)),
    ("NumpyColumnSelector.transform", "NumpyColumnSelector.transform", "matrix",
     lambda X: ex.NumpyColumnSelector([1]).transform(X)),
    ("NumpyApplyAlongAxis.fit", "NumpyApplyAlongAxis.fit", "matrix",
     lambda X: ex.NumpyApplyAlongAxis(np.negative, 0, [0]).fit(X)),
    ("NumpyApplyAlongAxis.transform", "NumpyApplyAlongAxis.transform", "matrix",
     lambda X: ex.NumpyApplyAlongAxis(np.negative, 0, [0]).transform(X)),
    ("NumpyReplaceMissingValues.fit", "NumpyReplaceMissingValues.fit", "matrix",
     lambda X: ex.NumpyReplaceMissingValues(["?"]).fit(X)),
    ("NumpyReplaceMissingValues.transform", "numpy_replace_values", "matrix",
     lambda X: ex.NumpyReplaceMissingValues(["?"]).transform(X)),
    ("NumpyReplaceUnknownValues.fit", "NumpyReplaceUnknownValues.fit", "matrix",
     lambda X: ex.NumpyReplaceUnknownValues().fit(X)),
    ("NumpyReplaceUnknownValues.transform", "numpy_replace_values", "matrix",
     lambda X: ex.NumpyReplaceUnknownValues([["1"], ["3"]]).transform(X)),
    ("NumpyPermuteArray.fit", "NumpyPermuteArray.fit", "matrix",
     lambda X: ex.NumpyPermuteArray([1, 0]).fit(X)),
    ("NumpyPermuteArray.transform", "numpy_permute_array", "matrix",
     lambda X: ex.NumpyPermuteArray([1, 0]).transform(X)),
    ("OptStandardScaler.fit+transform", "OptStandardScaler", "matrix",
     lambda X: ex.OptStandardScaler().fit(X).transform(X)),
    ("OptStandardScaler.fit+transform without centring", "OptStandardScaler", "matrix",
     lambda X: ex.OptStandardScaler(num_scaler_with_mean=False).fit(X).transform(X)),
    ("OptStandardScaler.fit+transform off", "OptStandardScaler", "matrix",
     lambda X: ex.OptStandardScaler(False).fit(X).transform(X)),
    ("CatImputer.fit+transform", "CatImputer", "matrix",
     lambda X: ex.CatImputer("most_frequent", np.nan).fit(X).transform(X)),
    ("CatEncoder.fit+transform ordinal", "CatEncoder", "matrix",
     lambda X: ex.CatEncoder("ordinal", "auto", np.float64, "error").fit(X).transform(X)),
    ("CatEncoder.fit+transform onehot", "CatEncoder", "matrix",
     lambda X: ex.CatEncoder("onehot", "auto", np.float64, "error").fit(X).transform(X)),
    # The dense call reads the column in one dimension, as NumImputer hands
    # it over (numpy refuses the float() of a row of a two-dimensional one).
    ("is_all_missing", "is_all_missing", "column",
     lambda X: ex.is_all_missing(X if sp.issparse(X) else X.ravel(), [np.nan])),
    ("is_all_missing of zeros", "is_all_missing", "column",
     lambda X: ex.is_all_missing(X if sp.issparse(X) else X.ravel(), [0])),
    ("is_all_missing of a matrix", "is_all_missing", "matrix",
     lambda X: ex.is_all_missing(X, [np.nan, 0])),
    *[(f"NumImputer.fit+transform {strategy}", "NumImputer.fit", "matrix",
       (lambda s: lambda X: ex.NumImputer(s, np.nan).fit(X).transform(X))(strategy))
      for strategy in ["mean", "median", "most_frequent", "constant"]],
    ("NumImputer.fit+transform of zeros", "NumImputer.fit", "matrix",
     lambda X: ex.NumImputer("mean", 0).fit(X).transform(X)),
    ("NumImputer.transform", "NumImputer.transform", "matrix",
     lambda X: ex.NumImputer("mean", np.nan).fit(DENSE["float"]).transform(X)),
    ("NumImputer.transform with an all-missing column", "NumImputer.transform", "matrix",
     lambda X: ex.NumImputer("mean", np.nan).fit(np.array([[1.0, np.nan]] * 3)).transform(X)),
    ("AllPassPreprocessingTransformer.fit+transform", "AllPassPreprocessingTransformer", "matrix",
     lambda X: ex.AllPassPreprocessingTransformer().fit(X).transform(X)),
    ("CompressStrings.fit", "CompressStrings.fit", "matrix", lambda X: ex.CompressStrings().fit(X)),
    *[(f"CompressStrings.transform {kind}", "CompressStrings.transform", "matrix",
       (lambda kind: lambda X: ex.CompressStrings(kind, ["char_str"] * 2, [["?"]] * 2)
        .transform(X))(kind)) for kind in ["string", "hash"]],
    ("FloatStr2Float.fit", "FloatStr2Float.fit", "matrix",
     lambda X: ex.FloatStr2Float(["float_str"] * 2).fit(X)),
    ("FloatStr2Float.transform", "FloatStr2Float.transform", "matrix",
     lambda X: ex.FloatStr2Float(["float_str"] * 2).transform(X)),
    ("float32_transform.fit+transform", "float32_transform.transform", "matrix",
     lambda X: ex.float32_transform().fit(X).transform(X)),
    ("float32_transform.fit+transform off", "float32_transform.transform", "matrix",
     lambda X: ex.float32_transform(False).fit(X).transform(X)),
    ("boolean2float.fit+transform", "boolean2float.transform", "matrix",
     lambda X: ex.boolean2float().fit(X).transform(X)),
]

QUENDRY = [
    ("numpy_select_columns", "numpy_select_columns", "matrix",
     lambda X: q.numpy_select_columns(X, [1])),
    ("numpy_select_columns with True", "numpy_select_columns", "matrix",
     lambda X: q.numpy_select_columns(X, [True, False])),
    ("numpy_flatten_column", "numpy_flatten_column", "matrix", q.numpy_flatten_column),
    ("numpy_flatten_column one column", "numpy_flatten_column", "column", q.numpy_flatten_column),
    ("numpy_flatten_column one column kept", "numpy_flatten_column", "column",
     lambda X: q.numpy_flatten_column(X, False)),
    ("numpy_replace_values", "numpy_replace_values", "matrix",
     lambda X: q.numpy_replace_values(X, 0, ["?"])),
    ("numpy_permute_array of columns", "numpy_permute_array", "matrix",
     lambda X: q.numpy_permute_array(X, [1, 0], 0)),
    ("numpy_permute_array of rows", "numpy_permute_array", "matrix",
     lambda X: q.numpy_permute_array(X, [2, 0, 1], 1)),
    ("numpy_floatstr2float", "numpy_floatstr2float", "matrix", q.numpy_floatstr2float),
    ("numpy_boolean2float", "numpy_boolean2float", "matrix", q.numpy_boolean2float),
    ("compress_str_column", "compress_str_column", "column",
     lambda X: q.compress_str_column(X, ["?"])),
    ("compress_str_column hash", "compress_str_column", "column",
     lambda X: q.compress_str_column(X, ["?"], "hash")),
    ("convert_float32", "convert_float32", "matrix", q.convert_float32),
    ("convert_float32 forced", "convert_float32", "matrix", lambda X: q.convert_float32(X, True)),
    ("numpy_whatis", "numpy_whatis", "matrix", q.numpy_whatis),
    ("numpy_whatis of a column", "numpy_whatis", "column",
     lambda X: q.numpy_whatis(X, M, return_stats_flag=True)),
    ("numpy_get_categories", "numpy_get_categories", "matrix",
     lambda X: q.numpy_get_categories(X, [0], ["?"])),
    ("numpy_remove_second_dim", "numpy_remove_second_dim", "column", q.numpy_remove_second_dim),
    ("numpy_is_column_monotonic_increasing", "numpy_is_column_monotonic_increasing", "column",
     q.numpy_is_column_monotonic_increasing),
    ("numpy_is_column_monotonic_decreasing", "numpy_is_column_monotonic_decreasing", "column",
     q.numpy_is_column_monotonic_decreasing),
    ("numpy_isintstr", "numpy_isintstr", "matrix", q.numpy_isintstr),
    ("numpy_compute_missing_indicator", "numpy_compute_missing_indicator", "matrix",
     lambda X: q.numpy_compute_missing_indicator(X, ["?"])),
    ("numpy_isin", "numpy_isin", "matrix", lambda X: q.numpy_isin(X, ["?"])),
    ("indicator_mask", "indicator_mask", "column", lambda X: q.indicator_mask({"?"}, X)),
    ("get_unique_values", "get_unique_values", "column", q.get_unique_values),
    ("get_unique_values counted", "get_unique_values", "column",
     lambda X: q.get_unique_values(X, [np.nan], True, True, True)),
    ("numpy_column_float2str", "numpy_column_float2str", "column", q.numpy_column_float2str),
    ("numpy_column_float2str cell by cell", "numpy_column_float2str", "column",
     lambda X: q.numpy_column_float2str(X, False)),
    ("numpy_putmask", "numpy_putmask", "matrix",
     lambda X: q.numpy_putmask(X, np.zeros(X.shape, bool), 0)),
    ("numpy_is_column_datetime", "numpy_is_column_datetime", "column", q.numpy_is_column_datetime),
    ("FCplus.getClasses", "FCplus.getClasses", "column", q.FCplus.getClasses),
    ("FCplus.getClasses with missing", "FCplus.getClasses", "column",
     lambda X: q.FCplus.getClasses(X, False)),
    ("FCplus.check_statistics", "FCplus.check_statistics", "column",
     lambda X: q.FCplus.check_statistics(X, 1, 1, 0, 5, 2, [1])),
    *[(f"FCplus.{name}", f"FCplus.{name}", "column",
       (lambda f: lambda X: f(X))(getattr(q.FCplus, name))) for name in [
        "is_num_column_categorical", "is_column_categorical", "is_numerical",
        "is_column_missing", "is_column_sex", "is_column_height", "is_column_weight",
        "is_column_age", "is_column_timestamp", "is_column_positive", "is_column_non_negative",
        "is_column_not_all_non_negative", "is_column_lt80pc_unique_int", "is_column_constant",
        "is_column_categorical_mult_cats", "is_column_not_categorical", "is_column_string"]],
    # The tests FCplus takes from prandel and from numpy_is_column_datetime:
    # theirs is the refusal.
    *[(f"FCplus.{name}", who, "column", (lambda f: lambda X: f(X))(getattr(q.FCplus, name)))
      for name, who in [("is_column_datetime", "numpy_is_column_datetime"),
                        ("is_column_string_in_datetime_format", "is_string_in_datetime_format"),
                        ("is_column_epoch", "is_epoch"), ("is_column_longitude", "is_longitude"),
                        ("is_column_latitude", "is_latitude"), ("is_column_distance", "is_distance")]],
    *[(f"FCplus.{name}", f"FCplus.{name}", "matrix",
       (lambda f: lambda X: f(X))(getattr(q.FCplus, name))) for name in [
        "find_categorical_columns", "find_numerical_columns", "is_dataset_preprocessed",
        "is_dataset_missing", "get_dataset_missing_columns", "is_dataset_numeric",
        "get_dataset_non_numeric_columns"]],
    ("FCplus.is_dataset_for_classification", "FCplus.is_dataset_for_classification", "column",
     q.FCplus.is_dataset_for_classification),
    ("FCplus.is_dataset_for_classification of X", "FCplus.is_dataset_for_classification",
     "matrix", lambda X: q.FCplus.is_dataset_for_classification(np.array([0, 1, 0]), X)),
    ("quendry:DatasetS.__init__+AddNewColumns", "DatasetS", "matrix",
     lambda X: q.DatasetS(X).AddNewColumns(abs)),
    ("quendry:DatasetS.GetTargetType", "DatasetS.GetTargetType", "column",
     q.DatasetS.GetTargetType),
]

PREDICATES = [(name, name, "column", getattr(prandel, name)) for name in [
    "is_positive", "is_non_negative", "is_not_all_non_negative", "is_categorical",
    "is_lt80pc_unique_int", "is_constant", "is_categorical_mult_cats", "is_not_categorical",
    "is_string_in_datetime_format", "is_epoch", "is_longitude", "is_latitude", "is_distance"]]

ZORVEL = [
    ("date_extract", "date_extract", "column", zorvel.date_extract),
    ("hash_pair", "hash_pair", "column", lambda X: zorvel.hash_pair(X, X)),
    ("distance", "distance", "column", lambda X: zorvel.distance(X, X, X, X)),
    ("m_distance", "m_distance", "column", lambda X: zorvel.m_distance(X, X, X, X)),
    ("speed", "speed", "column", lambda X: zorvel.speed(X, X, X)),
    ("cube", "cube", "column", zorvel.cube),
    ("sigmoid", "sigmoid", "column", zorvel.sigmoid),
    ("dummyret2", "dummyret2", "column", zorvel.dummyret2),
]

DATA_UTILS = [
    *[(f"{module.__name__.rsplit('.', 1)[1]}:DataUtils.replace_nan_and_inf",
       "DataUtils.replace_nan_and_inf", "column",
       (lambda m: lambda X: m.DataUtils.replace_nan_and_inf(X))(module))
      for module in [mirrow, varnel]],
    *[(f"{module.__name__.rsplit('.', 1)[1]}:DataUtils.all_feats_numeric",
       "DataUtils.all_feats_numeric", "matrix",
       (lambda m: lambda X: m.DataUtils.all_feats_numeric(X))(module))
      for module in [mirrow, varnel]],
]


def fitted_pca(t):
    """What TAM learns from X: its candidates and the estimator's means
    (the estimator's solver may differ on a sparse matrix)."""
    return t.cands, t.trans_class_obj_.mean_


ENGINE = [
    ("TA1.fit", "TA1.fit", "matrix", lambda X: fit_described(ta1(), X)),
    ("TA1.transform", "TA1.transform", "matrix", lambda X: dense_fitted(ta1()).transform(X)),
    ("TA1.all_fc_satisifed", "is_positive", "column",
     lambda X: varnel.TA1(np.log, "log", ["numeric"], [prandel.is_positive])
     .all_fc_satisifed(X, "c")),
    ("TA2.fit", "TA2.fit", "matrix", lambda X: fit_described(ta2(), X)),
    ("TA2.transform", "TA2.transform", "matrix", lambda X: dense_fitted(ta2()).transform(X)),
    ("TAM.fit", "TAM.fit", "matrix",
     lambda X: fitted_pca(fit_described(varnel.TAM(PCA(1), "pca"), X))),
    ("TAM.transform", ("TAM.fit", "TAM.transform"), "matrix",
     lambda X: fit_described(tam(), X).transform(X)),
    ("TAM.transform new columns", "TAM.fit", "matrix",
     lambda X: fit_described(tam(), X).transform(X, return_new_cols_only=True)),
    ("TB1.fit", "TB1.fit", "matrix", lambda X: fit_described(tb1(MaxAbsScaler), X).colids_),
    ("TB1.transform", ("TB1.fit", "TB1.transform"), "matrix",
     lambda X: fit_described(tb1(MaxAbsScaler), X).transform(X)),
    ("TB1.transform new columns", "TB1.fit", "matrix",
     lambda X: fit_described(tb1(MaxAbsScaler), X).transform(X, return_new_cols_only=True)),
    ("TB1.transform without a candidate", "TB1.fit", "matrix",
     lambda X: varnel.TB1(MaxAbsScaler, "s", ["int8"], []).fit(
         X, None, names(X), [X.dtype] * 2).transform(X)),
    ("TB1.transform of an estimator that refuses sparse input", "TB1.fit", "matrix",
     lambda X: fit_described(tb1(StandardScaler), X).transform(X, return_new_cols_only=True)),
    ("TGen.fit", "TGen.fit", "matrix", lambda X: fit_described(tgen(), X).candidates_),
    ("TGen.transform", ("TGen.fit", "TGen.transform"), "matrix",
     lambda X: fit_described(tgen(), X).transform(X)),
    ("TGen.transform new columns", "TGen.fit", "matrix",
     lambda X: fit_described(tgen(), X).transform(X, return_new_cols_only=True)),
    ("TGen.transform without a candidate", "TGen.fit", "matrix",
     lambda X: fit_described(tgen(("int8", "int8")), X).transform(X)),
    ("TB2.fit+transform", "TB2.fit", "matrix",
     lambda X: varnel.TB2(Ratio, "r", ["numeric"], [], ["numeric"], []).fit(X).transform(X)),
    ("FS1.fit", "FS1.fit", "matrix",
     lambda X: varnel.FS1([0], 1, "regression").fit(X, np.array([1.0, 2.0, 3.0]))),
    ("FS1.transform", "FS1.transform", "matrix", lambda X: selector(varnel.FS1).transform(X)),
    ("FS2.fit", "FS2.fit", "matrix",
     lambda X: varnel.FS2([0], 1, "regression", DecisionTreeRegressor).fit(
         X, np.array([1.0, 2.0, 3.0])).cols_to_keep_final_),
    ("FS2.transform", "FS2.transform", "matrix",
     lambda X: selector(varnel.FS2, DecisionTreeRegressor).transform(X)),
    ("FS3.fit+transform", "FS3.transform", "matrix",
     lambda X: varnel.FS3([0]).fit(X).transform(X)),
    ("Tproxy.fit+transform", "TAM.transform", "matrix",
     lambda X: varnel.Tproxy(dense_fitted(tam())).fit(X).transform(X)),
    ("TNoOp.fit+transform", "TNoOp.transform", "matrix",
     lambda X: varnel.TNoOp(np.log, None, ["numeric"], None).fit(X).transform(X)),
    ("MakeDFReady.fit", "MakeDFReady.fit", "matrix", lambda X: varnel.MakeDFReady().fit(X)),
    ("MakeDFReady.transform", "MakeDFReady.transform", "matrix",
     lambda X: varnel.MakeDFReady().fit(DENSE["float"]).transform(X)),
    ("DropTransform.fit+transform", "DropTransform.transform", "matrix",
     lambda X: varnel.DropTransform(0).fit(X).transform(X)),
    ("PreprocessDF.fit+transform", "PreprocessDF.transform", "matrix",
     lambda X: varnel.PreprocessDF().fit(X).transform(X)),
    ("varnel:DatasetS.__init__+AddNewColumns", "DatasetS", "matrix",
     lambda X: varnel.DatasetS(X).AddNewColumns(abs)),
    ("varnel:DatasetS.GetTargetType", "DatasetS.GetTargetType", "column",
     varnel.DatasetS.GetTargetType),
    ("TavironTransformer.safe_concat_columns", "TavironTransformer.safe_concat_columns", "matrix",
     lambda X: ossery.TavironTransformer.safe_concat_columns([np.ones((3, 1))], X)),
    ("TavironTransformer.safe_concat_columns of none", "TavironTransformer.safe_concat_columns",
     "matrix", lambda X: ossery.TavironTransformer.safe_concat_columns([], X)),
    ("TavironTransformer.safe_computed_columns", "TavironTransformer.safe_computed_columns",
     "matrix", lambda X: ossery.TavironTransformer.safe_computed_columns([np.ones((3, 1))], X, False)),
    ("TavironTransformer.safe_computed_columns new only", "TavironTransformer.safe_computed_columns",
     "matrix", lambda X: ossery.TavironTransformer.safe_computed_columns([np.ones((3, 1))], X, True)),
    ("TavironTransformer.safe_computed_columns of none", "TavironTransformer.safe_computed_columns",
     "matrix", lambda X: ossery.TavironTransformer.safe_computed_columns([], X, False)),
]

KEYED = ["Frequency", *GROUP_BY]

TOLVANE = [
    ("ImputerWrapper.fit+transform", "ImputerWrapper.fit", "matrix",
     lambda X: tolvane.ImputerWrapper().fit(X, None).transform(X)),
    ("StringLabeler.fit", "StringLabeler.fit", "matrix",
     lambda X: fit_described(tolvane.StringLabeler(), X)),
    ("StringLabeler.transform", "StringLabeler.transform", "matrix",
     lambda X: dense_fitted(tolvane.StringLabeler()).transform(X)),
    ("StringLabeler.get_epochs_from_datetime", "StringLabeler.get_epochs_from_datetime", "column",
     lambda X: tolvane.StringLabeler().get_epochs_from_datetime(X)),
    ("StringLabeler.get_labels", "StringLabeler.get_labels", "column",
     lambda X: tolvane.StringLabeler.get_labels(X, {0.0: 1})),
    ("StringLabeler.get_label_map", "StringLabeler.get_label_map", "column",
     tolvane.StringLabeler.get_label_map),
    *[(f"{name}.fit", f"{name}.fit", "matrix",
       (lambda n: lambda X: getattr(tolvane, n)().fit(X))(name)) for name in [*KEYED, "NXOR"]],
    *[(f"{name}.transform", f"{name}.transform", "matrix",
       (lambda n: lambda X: getattr(tolvane, n)().fit(DENSE["float"]).transform(X))(name))
      for name in [*KEYED, "NXOR"]],
    ("Pair.fit+transform", "Pair.fit", "matrix", lambda X: tolvane.Pair.fit(None, X)),
    ("Pair.transform", "Pair.transform", "matrix", lambda X: tolvane.Pair.transform(None, X)),
    ("ClusterDBSCAN.fit+transform", "ClusterDBSCAN.fit", "matrix",
     lambda X: tolvane.ClusterDBSCAN().fit(X).transform(X)),
    ("ClusterDBSCAN.transform", "ClusterDBSCAN.transform", "matrix",
     lambda X: tolvane.ClusterDBSCAN().fit(np.arange(24.0).reshape(12, 2)).transform(X)),
    ("IsolationForestAnomaly.fit+transform", "IsolationForestAnomaly.fit", "matrix",
     lambda X: tolvane.IsolationForestAnomaly().fit(X).transform(X)),
    ("ToValues.fit+transform", "ToValues.transform", "matrix",
     lambda X: tolvane.ToValues().fit(X).transform(X)),
]

SCORERS = [
    (f"CustomScorers.{name}", f"CustomScorers.{name}", "column",
     (lambda f: lambda X: f(X, X))(getattr(galdric.CustomScorers, name)))
    for name in ["root_mean_squared_log_error", "root_mean_squared_error", "gini",
                 "normalized_gini_coefficient"]]

TABLE = EXPORTABLE + QUENDRY + PREDICATES + ZORVEL + DATA_UTILS + ENGINE + TOLVANE + SCORERS


# --- what a call gives ------------------------------------------------------------

class Itself:
    """Stands for the input itself in an answer."""

    def __eq__(self, other):
        return type(other) is Itself

    def __repr__(self):
        return "X itself"


class SparseAnswer:
    """A sparse answer, by its dense values."""

    def __init__(self, values):
        self.values = values

    def __repr__(self):
        return f"sparse {self.values!r}"


def comparable(value, X, depth=0):
    """`value` with the input X itself replaced by Itself(), sparse matrices
    by their dense arrays (and the fact that they were sparse), tuples,
    lists and dicts item by item, and fitted objects by their attributes."""
    if value is X:
        return Itself()
    if depth > 4:
        return value
    if sp.issparse(value):
        try:
            return SparseAnswer(value.toarray())
        except Exception as error:  # noqa: BLE001 - a matrix scipy cannot read back
            return f"an unreadable {type(value).__name__} ({error})"
    if isinstance(value, (tuple, list)):
        return type(value)(comparable(item, X, depth + 1) for item in value)
    if isinstance(value, dict):
        return {key: comparable(item, X, depth + 1) for key, item in value.items()}
    if (hasattr(value, "__dict__") and not isinstance(value, (type, np.ndarray, pd.Series,
                                                               pd.DataFrame, pd.Index))
            and type(value).__eq__ is object.__eq__ and not callable(value)):
        return (type(value), {key: comparable(item, X, depth + 1)
                              for key, item in vars(value).items()
                              if key not in ("uid", "name", "long_name")})
    return value


def same(a, b):
    """Whether two comparable answers are the same: arrays of the same dtype,
    shape and cells (NaN equal to NaN; floats to rounding, as an estimator
    may take another road on a sparse matrix), the rest equal."""
    a = a.values if isinstance(a, SparseAnswer) else a  # stands for the dense call's array
    b = b.values if isinstance(b, SparseAnswer) else b
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        if not (isinstance(a, np.ndarray) and isinstance(b, np.ndarray)
                and a.dtype == b.dtype and a.shape == b.shape):
            return False
        if a.dtype.kind == "f":
            return bool(np.allclose(a, b, rtol=1e-9, atol=1e-12, equal_nan=True))
        if a.dtype == object:
            return all(same(x, y) for x, y in zip(a.ravel(), b.ravel()))
        return bool(np.array_equal(a, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, (pd.Series, pd.DataFrame)):
        return a.equals(b)
    if isinstance(a, (tuple, list)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):  # keys in order, NaN keys alike
        return len(a) == len(b) and all(same(ka, kb) and same(va, vb)
                                        for (ka, va), (kb, vb) in zip(a.items(), b.items()))
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    try:
        return bool(a == b)
    except Exception:  # noqa: BLE001 - no truth value: compared as different
        return False


def outcome(call, X):
    """("answer", value) or ("raises", exception), and what was printed."""
    printed = io.StringIO()
    np.random.seed(0)
    try:
        with contextlib.redirect_stdout(printed), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return ("answer", call(X)), printed.getvalue()
    except Exception as error:  # the outcome under test
        return ("raises", error), printed.getvalue()


def matrix_of(shape, dtype, form):
    """(the dense input, the sparse one): the matrix, its second column as a
    one-column matrix, or that column in one dimension ("vector")."""
    dense = {"matrix": DENSE[dtype], "column": DENSE[dtype][:, [1]],
             "vector": DENSE[dtype][:, 1]}[shape]
    return dense.copy(), getattr(sp, form)(dense)


def forms_of(shape):
    """(shape, format) of every sparse form an entry taking `shape` meets."""
    forms = [(shape, form) for form in FORMATS]
    return forms + [("vector", form) for form in VECTOR_FORMATS] if shape == "column" else forms


def unchanged(X, before):
    """Whether the sparse matrix X still holds what its copy `before` held."""
    return (type(X) is type(before) and X.dtype == before.dtype and X.shape == before.shape
            and np.array_equal(X.toarray(), before.toarray(), equal_nan=True))


# The answers that stay someone else's, by row id: (exception type, the start
# of its message) that scikit-learn raises for a sparse matrix it refuses where
# a step hands X to it, or None where scipy's own operators answer a sparse
# matrix of bools that numpy's refuse to subtract.
KEPT = {
    "OptStandardScaler.fit+transform": (ValueError, "Cannot center sparse matrices"),
    "CatEncoder.fit+transform ordinal": (TypeError, "Sparse data was passed"),
    "CatEncoder.fit+transform onehot": (TypeError, "Sparse data was passed"),
    "NumImputer.fit+transform of zeros": (ValueError, "Imputation not possible when missing_values == 0"),
    "TB1.transform of an estimator that refuses sparse input": (
        ValueError, "Cannot center sparse matrices"),
    "FS2.fit": (ValueError, "Input X contains NaN"),
    "distance": None,
    "m_distance": None,
    "speed": None,
}


def kept(name, got, want, dtype):
    """Whether an outcome that is neither the dense call's nor the refusal is
    one of KEPT."""
    if name not in KEPT:
        return False
    if KEPT[name] is None:
        return dtype == "bool" and not isinstance(got, BaseException) and isinstance(want, TypeError)
    kind, start = KEPT[name]
    return type(got) is kind and str(got).startswith(start)


def verdict(name, who, call, shape, dtype, form):
    """"same", "refused", "raises as dense", "kept" or a description of the
    fault."""
    dense, X = matrix_of(shape, dtype, form)
    before = X.copy()
    (kind, got), printed = outcome(call, X)
    (dense_kind, want), _ = outcome(call, dense)
    whos = who if isinstance(who, tuple) else (who,)
    refusals = {text.format(who=name, form=form) for name in whos for text in (TOARRAY, TOCSR)}
    if kind == "raises" and type(got) is TypeError and str(got) in refusals:
        result = "refused" if not printed else f"refused after printing {printed!r}"
    elif kind == "raises" and dense_kind == "raises" and type(got) is type(want):
        result = "raises as dense"
    elif kind == "answer" and dense_kind == "answer" and same(comparable(got, X),
                                                             comparable(want, dense)):
        result = "same"
    elif kept(name, got, want, dtype):
        result = "kept"
    elif kind == "raises":
        result = f"raises {type(got).__name__}: {str(got)[:200]}"
    elif dense_kind == "raises":
        result = f"answers where the dense call raises {type(want).__name__}: {want}"
    else:
        result = f"answers {comparable(got, X)!r} where the dense call gives {comparable(want, dense)!r}"
    if not unchanged(X, before):
        result += ", and changed the input"
    return result


# --- the tests --------------------------------------------------------------------

def covered(name):
    """The native callables a row's id names."""
    head = name.split(" ")[0]
    prefix, _, tail = head.rpartition(":")
    owner, _, methods = tail.rpartition(".")
    return {f"{prefix + ':' if prefix else ''}{owner + '.' if owner else ''}{method}"
            for method in methods.split("+")}


@pytest.mark.parametrize("name, who, shape, call", TABLE, ids=[entry[0] for entry in TABLE])
def test_sparse_input_gives_the_dense_answer_or_the_clear_refusal(name, who, shape, call):
    faults = {}
    for dtype in DENSE:
        for form_shape, form in forms_of(shape):
            result = verdict(name, who, call, form_shape, dtype, form)
            if result not in ("same", "refused", "raises as dense", "kept"):
                faults.setdefault(result, []).append(f"{form} ({form_shape}, {dtype})")
    assert not faults, "\n".join(f"{result}: {', '.join(forms)}" for result, forms in faults.items())


# The native callables that read no data matrix, column or target (names,
# parameters, cells, candidate lists, the scikit-learn protocol), and those
# that fit or transform reach with the matrix they were given (the rows
# above go through them).
READS_NO_DATA = {
    "__init__", "__sklearn_is_fitted__", "__sklearn_tags__", "get_params", "set_params",
    "__repr__", "_get_repr", "reduce_count_of_candidates",
    "reduce_count_of_candidates_from_search_space_descriptor", "get_obj_clone_or_new_class_obj",
    "namestr", "combined_param_name", "get_df_from_tuple_of_series", "find_k_top_indices",
    "NumericDataTypes", "IntDataTypes", "FloatDataTypes", "get_basic_types",
    "get_unique_column_name", "get_json_for_name", "build_json_objects",
    "resolve_basic_datatypes", "ValidatedTransformNames", "GetAllTransformNames",
    "GetAllUnaryTransformNames", "GetAllBinaryTransformNames", "GetCommutativeTransformNames",
    "GetTransformObj", "setValueOrDefault", "compress_string", "isint", "isfloat",
    "KVX_raise_exception", "get_size", "_get_size", "get_candidate", "_get_candidate",
    "add_dimension_spec", "get_tree_desc", "_build_tree_desc", "compute_cumul_left_tree_size",
    "_compute_cumul_left_tree_size", "_get_node_id", "keep", "load", "run", "run_loaded",
}
REACHED_THROUGH_FIT_OR_TRANSFORM = {
    "get_candidates_space_descriptor", "get_candidates", "get_candidates_sub", "exec_tr",
    "all_fc_satisifed", "all_fc1_satisifed", "all_fc2_satisifed", "tansform", "get_hsh", "get_val",
}


def test_every_native_callable_that_reads_data_is_in_the_table():
    entries = native_callables()
    shared = {name for name in (e.function.__qualname__ for e in entries)
              if sum(other.function.__qualname__ == name for other in entries) > 1}
    rows = set().union(*(covered(entry[0]) for entry in TABLE))
    missing = []
    for entry in entries:
        qualname = entry.function.__qualname__
        method = qualname.rpartition(".")[2]
        key = f"{entry.short_module}:{qualname}" if qualname in shared else qualname
        if key not in rows and method not in READS_NO_DATA | REACHED_THROUGH_FIT_OR_TRANSFORM:
            missing.append(key)
    assert not missing, "native callables the sparse table does not decide:\n" + "\n".join(missing)


def test_the_kept_outcomes_are_the_ones_met():
    """Each KEPT row still meets its kept outcome in some form, so that the
    table cannot carry an exception nothing needs."""
    rows = {entry[0]: entry for entry in TABLE}
    for name in KEPT:
        _, who, shape, call = rows[name]
        results = {verdict(name, who, call, form_shape, dtype, form)
                   for dtype in DENSE for form_shape, form in forms_of(shape)}
        assert "kept" in results, name


def test_the_sparse_test_does_not_import_scipy():
    script = ("import sys, warnings\n"
              "warnings.simplefilter('ignore')\n"
              "import numpy as np\n"
              "from kestro_libs.utils import quendry as q\n"
              "q.numpy_select_columns(np.zeros((2, 2)), [1])\n"
              "q.numpy_isin(np.array(['?', 'a'], dtype=object), ['?'])\n"
              "print('scipy.sparse' in sys.modules)\n")
    done = run_script(script, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False"]
