"""A scipy sparse matrix or sparse array at every public entry point that
reads data, in each of scipy's 14 forms (csr, csc, coo, bsr, dia, lil and dok,
as *_matrix and as *_array), and in csr, csc and coo stored non-canonically
(unsorted and duplicated indices, which scipy allows), holding floats
(float64, with and without NaN, and float32), ints and bools.

Each row states what its entry points promise, in the words the code uses
(accept_input's kinds), step by step in the order the call reaches them:
    handed on             X goes on whole: returned, cast, or handed to
                          scikit-learn; the answer is the dense call's
    handed on by column   X's columns are selected or reordered and come out
                          sparse: the dense call's values in the formats scipy
                          indexes (csr, csc, lil, dok, coo_array); coo_matrix,
                          bsr and dia get
                          "<who> cannot index a scipy <format> by column; pass X.tocsr()"
    read                  X's values are read in every format: the dense
                          call's answer (or its exception)
    read by column        X's columns are read: as "handed on by column"
    refused               "<who> expects a dense numpy array, got a scipy sparse matrix; pass X.toarray()"
    not read              X is taken and never looked at (a fit that learns
                          nothing): the dense call's answer
A step may hold for some forms or data kinds only (`only`): the first step
that refuses a form decides; where none does, the answer must be the dense
call's, or the outcome that stays scikit-learn's or scipy's (KEPT). So a row
fails when its entry point refuses what it promised to take, or takes what it
promised to refuse. A step that selects or reorders X hands it on in X's
own class, format and dtype; a large matrix (3000 x 40) takes the selection
that goes through a compressed copy. Nothing is printed before a refusal,
and the caller's matrix is never changed: its stored arrays (data, indices,
indptr, coords, ...) are compared before and after every call, on
non-canonical storage too.

Every native callable is either in the table or named among those that read
no data, so a new entry point is decided here rather than by accident.
"""
import contextlib
import io
import math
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
from support.tgraph import RecordingGraph

FORMATS = [f"{kind}_{form}" for kind in ["csr", "csc", "coo", "bsr", "dia", "lil", "dok"]
           for form in ["matrix", "array"]]
# The formats that can hold unsorted and duplicated indices.
NON_CANONICAL = [f"{kind}_{form}" for kind in ["csr", "csc", "coo"] for form in ["matrix", "array"]]
# The sparse arrays that also hold a column as one dimension.
VECTOR_FORMATS = ["csr_array", "coo_array", "dok_array"]
NON_CANONICAL_VECTORS = ["csr_array", "coo_array"]

# The dense matrices: zeros, which sparse storage leaves out, in every column.
DENSE = {
    "float": np.array([[1.0, 0.0], [0.0, 2.0], [3.0, 4.0]]),
    "float with NaN": np.array([[1.0, 0.0], [np.nan, 2.0], [3.0, np.nan]]),
    "int": np.array([[1, 0], [0, 2], [3, 4]]),
    "bool": np.array([[True, False], [False, True], [True, True]]),
    # scikit-learn's trees sort a float32 csc matrix's indices in place
    # where they take it without a copy.
    "float32": np.array([[1.0, 0.0], [0.0, 2.0], [3.0, 4.0]], dtype=np.float32),
}
# The data kinds whose columns the engine's "numeric" datatypes take.
NUMBERS = {"float", "float with NaN", "int", "float32"}

TOARRAY = "{who} expects a dense numpy array, got a scipy sparse matrix; pass X.toarray()"
TOCSR = "{who} cannot index a scipy {form} by column; pass X.tocsr()"

GROUP_BY = ["GroupByMean", "GroupByStd", "GroupByMedian", "GroupByMin", "GroupByMax"]
M = q.global_missing_values_reference_list


# --- what a row promises -------------------------------------------------------------

HANDED_ON = "handed on"
HANDED_ON_BY_COLUMN = "handed on by column"
READ = "read"
READ_BY_COLUMN = "read by column"
REFUSED = "refused"
NOT_READ = "not read"
BY_COLUMN = {HANDED_ON_BY_COLUMN, READ_BY_COLUMN}


def step(kind, who, only=None):
    """What the entry point `who` does with X: `kind`, for the forms and data
    kinds in `only` (a form's format, "matrix", "array" or "vector" for a
    scipy sparse matrix, a two-dimensional sparse array or a one-dimensional
    one, or a data kind), or for all."""
    return kind, who, frozenset(only) if only is not None else None


def handed_on(who, only=None):
    return step(HANDED_ON, who, only)


def by_column(who, only=None):
    return step(HANDED_ON_BY_COLUMN, who, only)


def read(who, only=None):
    return step(READ, who, only)


def read_by_column(who, only=None):
    return step(READ_BY_COLUMN, who, only)


def refused(who, only=None):
    return step(REFUSED, who, only)


def not_read(who):
    return step(NOT_READ, who)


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


def catalogue(name):
    """The catalogue's transform `name`, with a fresh stand-in graph."""
    return varnel.TransformBase.GetTransformObj(name, RecordingGraph())


# --- the table -------------------------------------------------------------------
# (id, what X is, call with X, what the call's entry points promise). The id
# starts with the native callables the call reaches ("Class.fit+transform"
# for both, a module prefix where two modules hold the name), then what sets
# the row apart. X is the 3 x 2 "matrix", the "column" (3 x 1, and
# one-dimensional where scipy offers it), or the "large" 3000 x 40 matrix.

# Half the large matrix's columns, and its rows in another order.
HALF_THE_COLUMNS = list(range(0, 40, 2))
ROWS_REORDERED = [int(i) for i in np.random.default_rng(0).permutation(3000)]

EXPORTABLE = [
    ("ColumnSelector.fit", "matrix", lambda X: ex.ColumnSelector([1]).fit(X),
     [not_read("ColumnSelector.fit")]),
    ("ColumnSelector.transform", "matrix", lambda X: ex.ColumnSelector([1]).transform(X),
     [by_column("ColumnSelector.transform")]),
    ("ColumnSelector.transform of a large matrix", "large",
     lambda X: ex.ColumnSelector(HALF_THE_COLUMNS).transform(X),
     [by_column("ColumnSelector.transform")]),
    ("NumpyColumnSelector.fit", "matrix", lambda X: ex.NumpyColumnSelector([1]).fit(X),
     [not_read("NumpyColumnSelector.fit")]),
    ("NumpyColumnSelector.transform", "matrix", lambda X: ex.NumpyColumnSelector([1]).transform(X),
     [by_column("NumpyColumnSelector.transform")]),
    ("NumpyColumnSelector.transform of a large matrix", "large",
     lambda X: ex.NumpyColumnSelector(HALF_THE_COLUMNS).transform(X),
     [by_column("NumpyColumnSelector.transform")]),
    ("NumpyApplyAlongAxis.fit", "matrix", lambda X: ex.NumpyApplyAlongAxis(np.negative, 0, [0]).fit(X),
     [not_read("NumpyApplyAlongAxis.fit")]),
    ("NumpyApplyAlongAxis.transform", "matrix",
     lambda X: ex.NumpyApplyAlongAxis(np.negative, 0, [0]).transform(X),
     [refused("NumpyApplyAlongAxis.transform")]),
    ("NumpyReplaceMissingValues.fit", "matrix", lambda X: ex.NumpyReplaceMissingValues(["?"]).fit(X),
     [not_read("NumpyReplaceMissingValues.fit")]),
    ("NumpyReplaceMissingValues.transform", "matrix",
     lambda X: ex.NumpyReplaceMissingValues(["?"]).transform(X),
     [refused("NumpyReplaceMissingValues.transform")]),
    ("NumpyReplaceUnknownValues.fit", "matrix", lambda X: ex.NumpyReplaceUnknownValues().fit(X),
     [refused("NumpyReplaceUnknownValues.fit")]),
    ("NumpyReplaceUnknownValues.transform", "matrix",
     lambda X: ex.NumpyReplaceUnknownValues([["1"], ["3"]]).transform(X),
     [refused("NumpyReplaceUnknownValues.transform")]),
    ("NumpyPermuteArray.fit", "matrix", lambda X: ex.NumpyPermuteArray([1, 0]).fit(X),
     [not_read("NumpyPermuteArray.fit")]),
    ("NumpyPermuteArray.transform", "matrix", lambda X: ex.NumpyPermuteArray([1, 0]).transform(X),
     [by_column("NumpyPermuteArray.transform")]),
    ("OptStandardScaler.fit+transform", "matrix",
     lambda X: ex.OptStandardScaler().fit(X).transform(X), [handed_on("OptStandardScaler")]),
    ("OptStandardScaler.fit+transform without centring", "matrix",
     lambda X: ex.OptStandardScaler(num_scaler_with_mean=False).fit(X).transform(X),
     [handed_on("OptStandardScaler")]),
    ("OptStandardScaler.fit+transform off", "matrix",
     lambda X: ex.OptStandardScaler(False).fit(X).transform(X), [handed_on("OptStandardScaler")]),
    ("CatImputer.fit+transform", "matrix",
     lambda X: ex.CatImputer("most_frequent", np.nan).fit(X).transform(X), [handed_on("CatImputer")]),
    ("CatEncoder.fit+transform ordinal", "matrix",
     lambda X: ex.CatEncoder("ordinal", "auto", np.float64, "error").fit(X).transform(X),
     [handed_on("CatEncoder")]),
    ("CatEncoder.fit+transform onehot", "matrix",
     lambda X: ex.CatEncoder("onehot", "auto", np.float64, "error").fit(X).transform(X),
     [handed_on("CatEncoder")]),
    # The dense call reads the column in one dimension, as NumImputer hands
    # it over (numpy refuses the float() of a row of a two-dimensional one).
    ("is_all_missing", "column",
     lambda X: ex.is_all_missing(X if sp.issparse(X) else X.ravel(), [np.nan]),
     [read("is_all_missing")]),
    ("is_all_missing of zeros", "column",
     lambda X: ex.is_all_missing(X if sp.issparse(X) else X.ravel(), [0]), [read("is_all_missing")]),
    # It reads one column: a wider matrix is read cell by cell.
    ("is_all_missing of a matrix", "matrix", lambda X: ex.is_all_missing(X, [np.nan, 0]),
     [refused("is_all_missing")]),
    *[(f"NumImputer.fit+transform {strategy}", "matrix",
       (lambda s: lambda X: ex.NumImputer(s, np.nan).fit(X).transform(X))(strategy),
       [read("NumImputer.fit"), handed_on("NumImputer.transform")])
      for strategy in ["mean", "median", "most_frequent"]],
    ("NumImputer.fit+transform constant", "matrix",
     lambda X: ex.NumImputer("constant", np.nan).fit(X).transform(X),
     [handed_on("NumImputer.fit"), handed_on("NumImputer.transform")]),
    ("NumImputer.fit+transform of zeros", "matrix",
     lambda X: ex.NumImputer("mean", 0).fit(X).transform(X),
     [read("NumImputer.fit"), handed_on("NumImputer.transform")]),
    ("NumImputer.transform", "matrix",
     lambda X: ex.NumImputer("mean", np.nan).fit(DENSE["float"]).transform(X),
     [handed_on("NumImputer.transform")]),
    ("NumImputer.transform with an all-missing column", "matrix",
     lambda X: ex.NumImputer("mean", np.nan).fit(np.array([[1.0, np.nan]] * 3)).transform(X),
     [handed_on("NumImputer.transform")]),
    ("AllPassPreprocessingTransformer.fit+transform", "matrix",
     lambda X: ex.AllPassPreprocessingTransformer().fit(X).transform(X),
     [handed_on("AllPassPreprocessingTransformer")]),
    ("CompressStrings.fit", "matrix", lambda X: ex.CompressStrings().fit(X),
     [not_read("CompressStrings.fit")]),
    *[(f"CompressStrings.transform {kind}", "matrix",
       (lambda kind: lambda X: ex.CompressStrings(kind, ["char_str"] * 2, [["?"]] * 2)
        .transform(X))(kind), [by_column("CompressStrings.transform")])
      for kind in ["string", "hash"]],
    ("FloatStr2Float.fit", "matrix", lambda X: ex.FloatStr2Float(["float_str"] * 2).fit(X),
     [not_read("FloatStr2Float.fit")]),
    ("FloatStr2Float.transform", "matrix",
     lambda X: ex.FloatStr2Float(["float_str"] * 2).transform(X),
     [refused("FloatStr2Float.transform")]),
    ("float32_transform.fit+transform", "matrix",
     lambda X: ex.float32_transform().fit(X).transform(X), [handed_on("float32_transform.transform")]),
    ("float32_transform.fit+transform off", "matrix",
     lambda X: ex.float32_transform(False).fit(X).transform(X),
     [handed_on("float32_transform.transform")]),
    ("boolean2float.fit+transform", "matrix", lambda X: ex.boolean2float().fit(X).transform(X),
     [handed_on("boolean2float.transform")]),
]

QUENDRY = [
    ("numpy_select_columns", "matrix", lambda X: q.numpy_select_columns(X, [1]),
     [by_column("numpy_select_columns")]),
    ("numpy_select_columns with True", "matrix", lambda X: q.numpy_select_columns(X, [True, False]),
     [by_column("numpy_select_columns")]),
    ("numpy_select_columns of a large matrix", "large",
     lambda X: q.numpy_select_columns(X, HALF_THE_COLUMNS), [by_column("numpy_select_columns")]),
    ("numpy_flatten_column", "matrix", q.numpy_flatten_column, [handed_on("numpy_flatten_column")]),
    # One column in two dimensions would be flattened cell by cell; in one
    # dimension it is handed back.
    ("numpy_flatten_column one column", "column", q.numpy_flatten_column,
     [refused("numpy_flatten_column", only={"matrix", "array"}), handed_on("numpy_flatten_column")]),
    ("numpy_flatten_column one column kept", "column", lambda X: q.numpy_flatten_column(X, False),
     [refused("numpy_flatten_column", only={"matrix", "array"}), handed_on("numpy_flatten_column")]),
    ("numpy_replace_values", "matrix", lambda X: q.numpy_replace_values(X, 0, ["?"]),
     [refused("numpy_replace_values")]),
    ("numpy_permute_array of columns", "matrix", lambda X: q.numpy_permute_array(X, [1, 0], 0),
     [by_column("numpy_permute_array")]),
    ("numpy_permute_array of rows", "matrix", lambda X: q.numpy_permute_array(X, [2, 0, 1], 1),
     [by_column("numpy_permute_array")]),
    ("numpy_permute_array of the rows of a large matrix", "large",
     lambda X: q.numpy_permute_array(X, ROWS_REORDERED, 1), [by_column("numpy_permute_array")]),
    ("numpy_floatstr2float", "matrix", q.numpy_floatstr2float, [refused("numpy_floatstr2float")]),
    ("numpy_boolean2float", "matrix", q.numpy_boolean2float, [handed_on("numpy_boolean2float")]),
    ("compress_str_column", "column", lambda X: q.compress_str_column(X, ["?"]),
     [handed_on("compress_str_column")]),
    ("compress_str_column hash", "column", lambda X: q.compress_str_column(X, ["?"], "hash"),
     [handed_on("compress_str_column")]),
    ("convert_float32", "matrix", q.convert_float32, [handed_on("convert_float32")]),
    ("convert_float32 forced", "matrix", lambda X: q.convert_float32(X, True),
     [handed_on("convert_float32")]),
    ("numpy_whatis", "matrix", q.numpy_whatis, [refused("numpy_whatis")]),
    ("numpy_whatis of a column", "column", lambda X: q.numpy_whatis(X, M, return_stats_flag=True),
     [refused("numpy_whatis")]),
    ("numpy_get_categories", "matrix", lambda X: q.numpy_get_categories(X, [0], ["?"]),
     [refused("numpy_get_categories")]),
    # A sparse array of one column comes back in one dimension; a sparse
    # matrix has two dimensions only, and lil holds no one-dimensional array.
    ("numpy_remove_second_dim", "column", q.numpy_remove_second_dim,
     [refused("numpy_remove_second_dim", only={"matrix", "lil_array"}),
      handed_on("numpy_remove_second_dim")]),
    # A two-dimensional matrix answers False, as a dense one does; the dense
    # form of a one-dimensional sparse array is a column pandas would read.
    *[(name, "column", getattr(q, name), [refused(name, only={"vector"}), read(name)])
      for name in ["numpy_is_column_monotonic_increasing", "numpy_is_column_monotonic_decreasing",
                   "numpy_is_column_datetime"]],
    ("numpy_isintstr", "matrix", q.numpy_isintstr, [refused("numpy_isintstr")]),
    ("numpy_compute_missing_indicator", "matrix",
     lambda X: q.numpy_compute_missing_indicator(X, ["?"]),
     [refused("numpy_compute_missing_indicator")]),
    ("numpy_isin", "matrix", lambda X: q.numpy_isin(X, ["?"]), [refused("numpy_isin")]),
    ("indicator_mask", "column", lambda X: q.indicator_mask({"?"}, X), [refused("indicator_mask")]),
    ("get_unique_values", "column", q.get_unique_values, [refused("get_unique_values")]),
    ("get_unique_values counted", "column",
     lambda X: q.get_unique_values(X, [np.nan], True, True, True), [refused("get_unique_values")]),
    ("numpy_column_float2str", "column", q.numpy_column_float2str,
     [refused("numpy_column_float2str")]),
    ("numpy_column_float2str cell by cell", "column", lambda X: q.numpy_column_float2str(X, False),
     [refused("numpy_column_float2str")]),
    ("numpy_putmask", "matrix", lambda X: q.numpy_putmask(X, np.zeros(X.shape, bool), 0),
     [refused("numpy_putmask")]),
    ("FCplus.getClasses", "column", q.FCplus.getClasses, [refused("FCplus.getClasses")]),
    ("FCplus.getClasses with missing", "column", lambda X: q.FCplus.getClasses(X, False),
     [refused("FCplus.getClasses")]),
    ("FCplus.check_statistics", "column",
     lambda X: q.FCplus.check_statistics(X, 1, 1, 0, 5, 2, [1]), [refused("FCplus.check_statistics")]),
    *[(f"FCplus.{name}", "column", (lambda f: lambda X: f(X))(getattr(q.FCplus, name)),
       [refused(f"FCplus.{name}")]) for name in [
        "is_num_column_categorical", "is_column_categorical", "is_numerical",
        "is_column_missing", "is_column_sex", "is_column_height", "is_column_weight",
        "is_column_age", "is_column_timestamp", "is_column_positive", "is_column_non_negative",
        "is_column_not_all_non_negative", "is_column_lt80pc_unique_int", "is_column_constant",
        "is_column_categorical_mult_cats", "is_column_not_categorical", "is_column_string"]],
    # The tests FCplus takes from prandel and from numpy_is_column_datetime:
    # theirs is the promise, and the name a refusal gives.
    ("FCplus.is_column_datetime", "column", q.FCplus.is_column_datetime,
     [refused("numpy_is_column_datetime", only={"vector"}), read("numpy_is_column_datetime")]),
    *[(f"FCplus.{name}", "column", (lambda f: lambda X: f(X))(getattr(q.FCplus, name)), [promise])
      for name, promise in [
          ("is_column_string_in_datetime_format", read("is_string_in_datetime_format")),
          ("is_column_epoch", read("is_epoch")), ("is_column_longitude", refused("is_longitude")),
          ("is_column_latitude", refused("is_latitude")), ("is_column_distance", read("is_distance"))]],
    *[(f"FCplus.{name}", "matrix", (lambda f: lambda X: f(X))(getattr(q.FCplus, name)),
       [refused(f"FCplus.{name}")]) for name in [
        "find_categorical_columns", "find_numerical_columns", "is_dataset_preprocessed",
        "is_dataset_missing", "get_dataset_missing_columns", "is_dataset_numeric",
        "get_dataset_non_numeric_columns"]],
    ("FCplus.is_dataset_for_classification", "column", q.FCplus.is_dataset_for_classification,
     [refused("FCplus.is_dataset_for_classification")]),
    ("FCplus.is_dataset_for_classification of X", "matrix",
     lambda X: q.FCplus.is_dataset_for_classification(np.array([0, 1, 0]), X),
     [not_read("FCplus.is_dataset_for_classification")]),
    ("quendry:DatasetS.__init__+AddNewColumns", "matrix", lambda X: q.DatasetS(X).AddNewColumns(abs),
     [handed_on("DatasetS")]),
    ("quendry:DatasetS.GetTargetType", "column", q.DatasetS.GetTargetType,
     [refused("DatasetS.GetTargetType")]),
]

PREDICATES = [
    *[(name, "column", getattr(prandel, name), [read(name)]) for name in [
        "is_positive", "is_non_negative", "is_not_all_non_negative",
        "is_string_in_datetime_format", "is_epoch", "is_distance"]],
    *[(name, "column", getattr(prandel, name), [refused(name)]) for name in [
        "is_categorical", "is_lt80pc_unique_int", "is_constant", "is_categorical_mult_cats",
        "is_not_categorical", "is_longitude", "is_latitude"]],
]

# A sparse matrix's * and ** are matrix products: the functions that multiply
# refuse it, and read a sparse array, which multiplies cell by cell.
ZORVEL = [
    ("date_extract", "column", zorvel.date_extract, [refused("date_extract")]),
    ("hash_pair", "column", lambda X: zorvel.hash_pair(X, X), [refused("hash_pair")]),
    ("distance", "column", lambda X: zorvel.distance(X, X, X, X),
     [refused("distance", only={"matrix"}), read("distance")]),
    ("m_distance", "column", lambda X: zorvel.m_distance(X, X, X, X), [read("m_distance")]),
    ("speed", "column", lambda X: zorvel.speed(X, X, X), [read("speed")]),
    ("cube", "column", zorvel.cube, [refused("cube", only={"matrix"}), read("cube")]),
    ("sigmoid", "column", zorvel.sigmoid, [refused("sigmoid")]),
    ("dummyret2", "column", zorvel.dummyret2, [read("dummyret2")]),
]

DATA_UTILS = [
    *[(f"{module.__name__.rsplit('.', 1)[1]}:DataUtils.replace_nan_and_inf", "column",
       (lambda m: lambda X: m.DataUtils.replace_nan_and_inf(X))(module),
       [refused("DataUtils.replace_nan_and_inf")]) for module in [mirrow, varnel]],
    ("mirrow:DataUtils.all_feats_numeric", "matrix",
     lambda X: mirrow.DataUtils.all_feats_numeric(X), [refused("DataUtils.all_feats_numeric")]),
    ("varnel:DataUtils.all_feats_numeric", "matrix",
     lambda X: varnel.DataUtils.all_feats_numeric(X), [read_by_column("DataUtils.all_feats_numeric")]),
]


def fitted_pca(t):
    """What TAM learns from X: its candidates and the estimator's means
    (the estimator's solver may differ on a sparse matrix)."""
    return t.cands, t.trans_class_obj_.mean_


# TB1 and TGen read a column where its dtype qualifies: the "numeric" ones
# take no bool column, and with none X comes back as it is in any format.
ENGINE = [
    ("TA1.fit", "matrix", lambda X: fit_described(ta1(), X), [refused("TA1.fit")]),
    ("TA1.transform", "matrix", lambda X: dense_fitted(ta1()).transform(X), [refused("TA1.transform")]),
    ("TA1.all_fc_satisifed", "column",
     lambda X: varnel.TA1(np.log, "log", ["numeric"], [prandel.is_positive])
     .all_fc_satisifed(X, "c"), [read("is_positive")]),
    ("TA2.fit", "matrix", lambda X: fit_described(ta2(), X), [refused("TA2.fit")]),
    ("TA2.transform", "matrix", lambda X: dense_fitted(ta2()).transform(X), [refused("TA2.transform")]),
    ("TAM.fit", "matrix", lambda X: fitted_pca(fit_described(varnel.TAM(PCA(1), "pca"), X)),
     [read_by_column("TAM.fit")]),
    # The new columns cannot be joined after a sparse X.
    ("TAM.transform", "matrix", lambda X: fit_described(tam(), X).transform(X),
     [read_by_column("TAM.fit"), refused("TAM.transform")]),
    ("TAM.transform new columns", "matrix",
     lambda X: fit_described(tam(), X).transform(X, return_new_cols_only=True),
     [read_by_column("TAM.fit"), read_by_column("TAM.transform")]),
    ("TB1.fit", "matrix", lambda X: fit_described(tb1(MaxAbsScaler), X).colids_,
     [read_by_column("TB1.fit", only=NUMBERS)]),
    ("TB1.transform", "matrix", lambda X: fit_described(tb1(MaxAbsScaler), X).transform(X),
     [read_by_column("TB1.fit", only=NUMBERS), refused("TB1.transform", only=NUMBERS)]),
    ("TB1.transform new columns", "matrix",
     lambda X: fit_described(tb1(MaxAbsScaler), X).transform(X, return_new_cols_only=True),
     [read_by_column("TB1.fit", only=NUMBERS), read_by_column("TB1.transform", only=NUMBERS)]),
    ("TB1.transform without a candidate", "matrix",
     lambda X: varnel.TB1(MaxAbsScaler, "s", ["int8"], []).fit(
         X, None, names(X), [X.dtype] * 2).transform(X),
     [handed_on("TB1.fit"), handed_on("TB1.transform")]),
    ("TB1.transform of an estimator that refuses sparse input", "matrix",
     lambda X: fit_described(tb1(StandardScaler), X).transform(X, return_new_cols_only=True),
     [read_by_column("TB1.fit", only=NUMBERS)]),
    # The catalogue's TB1 and TGen test their columns with predicates that
    # read cells: the refusal names the step called.
    ("TB1.fit of the catalogue", "matrix", lambda X: fit_described(catalogue("stdscaler"), X).colids_,
     [read_by_column("TB1.fit", only=NUMBERS), refused("TB1.fit", only=NUMBERS)]),
    ("TGen.fit of the catalogue", "matrix", lambda X: fit_described(catalogue("nxor"), X).candidates_,
     [read_by_column("TGen.fit", only=NUMBERS), refused("TGen.fit", only=NUMBERS)]),
    ("TGen.fit", "matrix", lambda X: fit_described(tgen(), X).candidates_,
     [read_by_column("TGen.fit", only=NUMBERS)]),
    ("TGen.transform", "matrix", lambda X: fit_described(tgen(), X).transform(X),
     [read_by_column("TGen.fit", only=NUMBERS), refused("TGen.transform", only=NUMBERS)]),
    ("TGen.transform new columns", "matrix",
     lambda X: fit_described(tgen(), X).transform(X, return_new_cols_only=True),
     [read_by_column("TGen.fit", only=NUMBERS), read_by_column("TGen.transform", only=NUMBERS)]),
    ("TGen.transform without a candidate", "matrix",
     lambda X: fit_described(tgen(("int8", "int8")), X).transform(X),
     [handed_on("TGen.fit"), handed_on("TGen.transform")]),
    ("TB2.fit+transform", "matrix",
     lambda X: varnel.TB2(Ratio, "r", ["numeric"], [], ["numeric"], []).fit(X).transform(X),
     [refused("TB2.fit")]),
    ("FS1.fit", "matrix", lambda X: varnel.FS1([0], 1, "regression").fit(X, np.array([1.0, 2.0, 3.0])),
     [handed_on("FS1.fit")]),
    ("FS1.transform", "matrix", lambda X: selector(varnel.FS1).transform(X),
     [by_column("FS1.transform")]),
    ("FS2.fit", "matrix",
     lambda X: varnel.FS2([0], 1, "regression", DecisionTreeRegressor).fit(
         X, np.array([1.0, 2.0, 3.0])).cols_to_keep_final_, [handed_on("FS2.fit")]),
    ("FS2.transform", "matrix", lambda X: selector(varnel.FS2, DecisionTreeRegressor).transform(X),
     [by_column("FS2.transform")]),
    ("FS3.fit+transform", "matrix", lambda X: varnel.FS3([0]).fit(X).transform(X),
     [by_column("FS3.transform")]),
    # Tproxy hands X to the fitted TAM it stands in for.
    ("Tproxy.fit+transform", "matrix", lambda X: varnel.Tproxy(dense_fitted(tam())).fit(X).transform(X),
     [read_by_column("TAM.transform"), refused("TAM.transform")]),
    ("TNoOp.fit+transform", "matrix",
     lambda X: varnel.TNoOp(np.log, None, ["numeric"], None).fit(X).transform(X),
     [handed_on("TNoOp.transform")]),
    ("MakeDFReady.fit", "matrix", lambda X: varnel.MakeDFReady().fit(X), [refused("MakeDFReady.fit")]),
    ("MakeDFReady.transform", "matrix", lambda X: varnel.MakeDFReady().fit(DENSE["float"]).transform(X),
     [refused("MakeDFReady.transform")]),
    ("DropTransform.fit+transform", "matrix", lambda X: varnel.DropTransform(0).fit(X).transform(X),
     [refused("DropTransform.transform")]),
    ("PreprocessDF.fit+transform", "matrix", lambda X: varnel.PreprocessDF().fit(X).transform(X),
     [refused("PreprocessDF.transform")]),
    ("varnel:DatasetS.__init__+AddNewColumns", "matrix", lambda X: varnel.DatasetS(X).AddNewColumns(abs),
     [handed_on("DatasetS")]),
    ("varnel:DatasetS.GetTargetType", "column", varnel.DatasetS.GetTargetType,
     [refused("DatasetS.GetTargetType")]),
    ("TavironTransformer.safe_concat_columns", "matrix",
     lambda X: ossery.TavironTransformer.safe_concat_columns([np.ones((3, 1))], X),
     [not_read("TavironTransformer.safe_concat_columns")]),
    ("TavironTransformer.safe_concat_columns of none", "matrix",
     lambda X: ossery.TavironTransformer.safe_concat_columns([], X),
     [read("TavironTransformer.safe_concat_columns")]),
    ("TavironTransformer.safe_computed_columns", "matrix",
     lambda X: ossery.TavironTransformer.safe_computed_columns([np.ones((3, 1))], X, False),
     [refused("TavironTransformer.safe_computed_columns")]),
    ("TavironTransformer.safe_computed_columns new only", "matrix",
     lambda X: ossery.TavironTransformer.safe_computed_columns([np.ones((3, 1))], X, True),
     [not_read("TavironTransformer.safe_computed_columns")]),
    ("TavironTransformer.safe_computed_columns of none", "matrix",
     lambda X: ossery.TavironTransformer.safe_computed_columns([], X, False),
     [handed_on("TavironTransformer.safe_computed_columns")]),
]

KEYED = ["Frequency", *GROUP_BY]

TOLVANE = [
    ("ImputerWrapper.fit+transform", "matrix", lambda X: tolvane.ImputerWrapper().fit(X, None).transform(X),
     [refused("ImputerWrapper.fit")]),
    ("StringLabeler.fit", "matrix", lambda X: fit_described(tolvane.StringLabeler(), X),
     [refused("StringLabeler.fit")]),
    ("StringLabeler.transform", "matrix", lambda X: dense_fitted(tolvane.StringLabeler()).transform(X),
     [refused("StringLabeler.transform")]),
    ("StringLabeler.get_epochs_from_datetime", "column",
     lambda X: tolvane.StringLabeler().get_epochs_from_datetime(X),
     [refused("StringLabeler.get_epochs_from_datetime")]),
    ("StringLabeler.get_labels", "column", lambda X: tolvane.StringLabeler.get_labels(X, {0.0: 1}),
     [refused("StringLabeler.get_labels")]),
    # The cells of a one-dimensional sparse array are read; a sparse matrix
    # has no cells to read one by one.
    ("StringLabeler.get_label_map", "column", tolvane.StringLabeler.get_label_map,
     [refused("StringLabeler.get_label_map", only={"matrix", "array"}),
      read("StringLabeler.get_label_map")]),
    *[(f"{name}.fit", "matrix", (lambda n: lambda X: getattr(tolvane, n)().fit(X))(name),
       [refused(f"{name}.fit")]) for name in KEYED],
    ("NXOR.fit", "matrix", lambda X: tolvane.NXOR().fit(X), [read_by_column("NXOR.fit")]),
    *[(f"{name}.transform", "matrix",
       (lambda n: lambda X: getattr(tolvane, n)().fit(DENSE["float"]).transform(X))(name),
       [refused(f"{name}.transform")]) for name in [*KEYED, "NXOR"]],
    ("Pair.fit+transform", "matrix", lambda X: tolvane.Pair.fit(None, X), [refused("Pair.fit")]),
    ("Pair.transform", "matrix", lambda X: tolvane.Pair.transform(None, X), [refused("Pair.transform")]),
    ("ClusterDBSCAN.fit+transform", "matrix", lambda X: tolvane.ClusterDBSCAN().fit(X).transform(X),
     [refused("ClusterDBSCAN.fit")]),
    ("ClusterDBSCAN.transform", "matrix",
     lambda X: tolvane.ClusterDBSCAN().fit(np.arange(24.0).reshape(12, 2)).transform(X),
     [refused("ClusterDBSCAN.transform")]),
    ("IsolationForestAnomaly.fit+transform", "matrix",
     lambda X: tolvane.IsolationForestAnomaly().fit(X).transform(X),
     [handed_on("IsolationForestAnomaly.fit"), handed_on("IsolationForestAnomaly.transform")]),
    ("ToValues.fit+transform", "matrix", lambda X: tolvane.ToValues().fit(X).transform(X),
     [refused("ToValues.transform")]),
]

SCORERS = [
    (f"CustomScorers.{name}", "column",
     (lambda f: lambda X: f(X, X))(getattr(galdric.CustomScorers, name)),
     [refused(f"CustomScorers.{name}")])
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


# --- the forms ----------------------------------------------------------------------

def large_of(dtype):
    """A 3000 x 40 matrix, large enough that a coo_array or dok matrix is
    indexed through a compressed copy: the matrix tiled down five of its
    columns (0, 8, ..., 32), zeros elsewhere."""
    large = np.zeros((3000, 40), dtype=DENSE[dtype].dtype)
    large[:, ::8] = np.tile(DENSE[dtype], (1000, 3))[:, :5]
    return large


def dense_of(shape, dtype):
    """The matrix, its second column as a one-column matrix ("column"), that
    column in one dimension ("vector"), or the large matrix ("large")."""
    if shape == "large":
        return large_of(dtype)
    return {"matrix": DENSE[dtype], "column": DENSE[dtype][:, [1]],
            "vector": DENSE[dtype][:, 1]}[shape].copy()


def non_canonical(dense, form):
    """`dense` stored in `form` (csr, csc or coo) non-canonically: each stored
    value followed by an explicit zero at the same place (scipy sums them
    back to the value), and each row's (csr, coo) or column's (csc) entries
    in descending order."""
    kind = form.split("_")[0]
    by_column = kind == "csc"
    lines = dense.T if by_column else dense.reshape(1, -1) if dense.ndim == 1 else dense
    data, indices, indptr, line_of = [], [], [0], []
    for i, line in enumerate(lines):
        for j in np.flatnonzero(line)[::-1]:
            data += [line[j], dense.dtype.type(0)]
            indices += [j, j]
            line_of += [i, i]
        indptr.append(len(data))
    # Indices as scipy stores them for a small matrix (int32).
    data, indices, indptr, line_of = (np.array(data, dtype=dense.dtype),
                                      *(np.array(a, dtype=np.int32) for a in (indices, indptr, line_of)))
    cls = getattr(sp, form)
    if kind == "coo":
        X = cls((data, (indices,) if dense.ndim == 1 else (line_of, indices)), shape=dense.shape)
    else:
        X = cls((data, indices, indptr), shape=dense.shape)
    assert not X.has_canonical_format and np.array_equal(X.toarray(), dense, equal_nan=True)
    return X


def sparse_of(dense, form, canonical):
    with warnings.catch_warnings():  # dia of the large matrix stores thousands of diagonals
        warnings.simplefilter("ignore", sp.SparseEfficiencyWarning)
        return getattr(sp, form)(dense) if canonical else non_canonical(dense, form)


def forms_of(shape):
    """(shape, format, canonical) of every sparse form an entry taking
    `shape` meets."""
    forms = [(shape, form, True) for form in FORMATS]
    forms += [(shape, form, False) for form in NON_CANONICAL]
    if shape == "column":
        forms += [("vector", form, True) for form in VECTOR_FORMATS]
        forms += [("vector", form, False) for form in NON_CANONICAL_VECTORS]
    return forms


def form_name(shape, form, canonical):
    return f"{form}{'' if canonical else ' (non-canonical)'}{' in one dimension' * (shape == 'vector')}"


def storage(X):
    """The arrays a sparse matrix stores, copied: what a caller holding them
    sees."""
    if X.format in ("csr", "csc", "bsr"):
        parts = [X.data, X.indices, X.indptr]
    elif X.format == "coo":
        parts = [X.data, *X.coords]
    elif X.format == "dia":
        parts = [X.data, X.offsets]
    elif X.format == "lil":
        parts = [[len(row) for row in X.rows], [j for row in X.rows for j in row],
                 np.array([value for row in X.data for value in row], dtype=X.dtype)]
    else:  # dok
        items = sorted(X.items(), key=lambda item: item[0])
        parts = [[key for key, _ in items], np.array([value for _, value in items], dtype=X.dtype)]
    return type(X), X.dtype, X.shape, [np.array(part, copy=True) for part in parts]


def same_storage(a, b):
    (type_a, dtype_a, shape_a, parts_a), (type_b, dtype_b, shape_b, parts_b) = a, b
    return (type_a is type_b and dtype_a == dtype_b and shape_a == shape_b
            and len(parts_a) == len(parts_b)
            and all(x.shape == y.shape and np.array_equal(x, y, equal_nan=x.dtype.kind == "f")
                    for x, y in zip(parts_a, parts_b)))


def indexable(X):
    """Whether scipy indexes X by column: csr, csc, lil and dok, and coo as
    a sparse array."""
    return X.format in ("csr", "csc", "lil", "dok") or (X.format == "coo" and isinstance(X, sp.sparray))


def labels(X, dtype):
    """What a step's `only` may name of a case: its format, its kind of
    form and its data kind."""
    kind = "vector" if X.ndim == 1 else "array" if isinstance(X, sp.sparray) else "matrix"
    return {type(X).__name__, kind, dtype}


# --- the promise ----------------------------------------------------------------------

def raising(kind, start):
    """An outcome check: raises `kind` with a message starting so."""
    return lambda got: isinstance(got, BaseException) and type(got) is kind and str(got).startswith(start)


def answering(got):
    """An outcome check: an answer, no exception."""
    return not isinstance(got, BaseException)


# The outcomes that stay someone else's where a row's steps take X, by row id:
# (the cases where they hold, the outcome). scikit-learn refuses a sparse
# matrix where a step hands X to it; scipy's operators subtract a sparse
# matrix of bools (but dia's), which numpy's refuse, and divide float32 in
# float64, where numpy keeps float32.
def every(X, dtype):
    return True


def bools_but_dia(X, dtype):
    return dtype == "bool" and X.format != "dia"


def answering_in_float64(got):
    return answering(got) and np.asarray(got).dtype == np.float64


KEPT = {
    "OptStandardScaler.fit+transform": (every, raising(ValueError, "Cannot center sparse matrices")),
    "CatEncoder.fit+transform ordinal": (every, raising(TypeError, "Sparse data was passed")),
    "CatEncoder.fit+transform onehot": (every, raising(TypeError, "Sparse data was passed")),
    "NumImputer.fit+transform of zeros": (
        lambda X, dtype: dtype != "float with NaN",
        raising(ValueError, "Imputation not possible when missing_values == 0")),
    "TB1.transform of an estimator that refuses sparse input": (
        lambda X, dtype: dtype in NUMBERS, raising(ValueError, "Cannot center sparse matrices")),
    "FS2.fit": (lambda X, dtype: dtype == "float with NaN", raising(ValueError, "Input X contains NaN")),
    "distance": (bools_but_dia, answering),
    "m_distance": (bools_but_dia, answering),
    "speed": (lambda X, dtype: bools_but_dia(X, dtype) or dtype == "float32", answering_in_float64),
}


def promised(name, steps, X, dtype):
    """("refused", message), ("kept", check) or ("dense", None): what the row
    `name` promises for X of data kind `dtype`. The first step that holds
    for the case and refuses it decides."""
    case = labels(X, dtype)
    for kind, who, only in steps:
        if only is not None and not only & case:
            continue
        if kind == REFUSED:
            return "refused", TOARRAY.format(who=who)
        if kind in BY_COLUMN and not indexable(X):
            return "refused", TOCSR.format(who=who, form=type(X).__name__)
    if name in KEPT and KEPT[name][0](X, dtype):
        return "kept", KEPT[name][1]
    return "dense", None


def selects_by_column(steps, X, dtype):
    """Whether a step of the row selects or reorders X's columns or rows and
    hands them on (in X's own class, format and dtype) for this case."""
    case = labels(X, dtype)
    return any(kind == HANDED_ON_BY_COLUMN and (only is None or only & case)
               for kind, _, only in steps)


def not_in_own_form(got, X):
    """A sparse matrix in the answer (the answer itself, or an item of a tuple
    such as numpy_select_columns gives) not of X's class, format and dtype;
    None where there is none."""
    for item in got if isinstance(got, tuple) else (got,):
        if sp.issparse(item) and (type(item), item.format, item.dtype) != (type(X), X.format, X.dtype):
            return item
    return None


def fault(name, steps, call, X, dtype, dense_outcome):
    """None when the call on X keeps the row's promise, else what it did."""
    before = storage(X)
    (kind, got), printed = outcome(call, X)
    expected, detail = promised(name, steps, X, dtype)
    want_kind, want = dense_outcome
    if expected == "refused":
        if kind != "raises" or type(got) is not TypeError or str(got) != detail:
            result = f"refuses with {detail!r} where it gives {got!r}"
        elif printed:
            result = f"refused after printing {printed!r}"
        else:
            result = None
    elif expected == "kept":
        result = None if detail(got) else f"gives {got!r} where scikit-learn's or scipy's outcome stays"
    elif want_kind == "raises":
        result = (None if kind == "raises" and type(got) is type(want)
                  else f"gives {got!r} where the dense call raises {want!r}")
    elif kind == "raises":
        result = f"raises {type(got).__name__}: {str(got)[:200]} where the dense call answers"
    elif not same(comparable(got, X), want):
        result = f"answers {comparable(got, X)!r} where the dense call gives {want!r}"
    elif selects_by_column(steps, X, dtype) and (other := not_in_own_form(got, X)) is not None:
        result = (f"hands on a {type(other).__name__} ({other.format}, {other.dtype}) where X is a "
                  f"{type(X).__name__} ({X.format}, {X.dtype})")
    else:
        result = None
    if not same_storage(storage(X), before):
        result = f"{result or 'keeps its promise'}, and changed the input's storage"
    return result


def dense_outcome(call, shape, dtype):
    """The dense call's outcome on the dense input of `shape`, its answer
    comparable."""
    X = dense_of(shape, dtype)
    (kind, value), _ = outcome(call, X)
    return kind, comparable(value, X) if kind == "answer" else value


# --- the tests --------------------------------------------------------------------

def covered(name):
    """The native callables a row's id names."""
    head = name.split(" ")[0]
    prefix, _, tail = head.rpartition(":")
    owner, _, methods = tail.rpartition(".")
    return {f"{prefix + ':' if prefix else ''}{owner + '.' if owner else ''}{method}"
            for method in methods.split("+")}


@pytest.mark.parametrize("name, shape, call, steps", TABLE, ids=[entry[0] for entry in TABLE])
def test_sparse_input_keeps_the_promise_of_its_row(name, shape, call, steps):
    faults = {}
    for dtype in DENSE:
        dense = {}  # the dense call's outcome, once per shape of input
        for form_shape, form, canonical in forms_of(shape):
            if form_shape not in dense:
                dense[form_shape] = dense_outcome(call, form_shape, dtype)
            X = sparse_of(dense_of(form_shape, dtype), form, canonical)
            result = fault(name, steps, call, X, dtype, dense[form_shape])
            if result is not None:
                faults.setdefault(result, []).append(
                    f"{form_name(form_shape, form, canonical)} ({dtype})")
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
    """Each KEPT row is promised its kept outcome in some case (where its
    steps take X), so that the table cannot carry an exception nothing
    needs; the row's test checks the outcome itself."""
    rows = {entry[0]: entry for entry in TABLE}
    for name in KEPT:
        _, shape, call, steps = rows[name]
        promises = {promised(name, steps, sparse_of(dense_of(form_shape, dtype), form, canonical),
                             dtype)[0]
                    for dtype in DENSE for form_shape, form, canonical in forms_of(shape)}
        assert "kept" in promises, name


@pytest.mark.parametrize("name, change", [
    ("is_all_missing", "refuses"), ("numpy_select_columns", "refuses"),
    ("is_positive", "refuses"), ("numpy_select_columns", "cannot index"),
    ("numpy_whatis", "takes"), ("is_positive", "answers otherwise")])
def test_a_row_fails_when_its_entry_point_changes_its_answer(name, change):
    """The row's check on a csr matrix fails for an entry point that, on
    sparse input only, refuses what it promised to take, takes what it
    promised to refuse or answers otherwise than the dense call."""
    _, shape, call, steps = {entry[0]: entry for entry in TABLE}[name]

    def changed(X):
        if not sp.issparse(X):
            return call(X)
        if change == "refuses":
            raise TypeError(TOARRAY.format(who=name))
        if change == "cannot index":
            raise TypeError(TOCSR.format(who=name, form=type(X).__name__))
        if change == "takes":
            return call(X.toarray())
        return not call(X.toarray())

    X = sp.csr_matrix(dense_of(shape, "float"))
    dense = dense_outcome(call, shape, "float")
    assert fault(name, steps, call, X, "float", dense) is None
    assert fault(name, steps, changed, X, "float", dense) is not None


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
