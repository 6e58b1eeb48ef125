"""The example's preprocessing union (see examples/quickstart.py), built for
a raw object matrix: kinds from numpy_whatis, text columns compressed, their
markers replaced, imputed and encoded; the others converted from text and
imputed; both as float32."""
import warnings

import numpy as np
from sklearn.pipeline import FeatureUnion, Pipeline

from kestro_libs.transformers import exportable as ex
from kestro_libs.utils import quendry

MARKERS = ex.global_missing_values_reference_list


def preprocessing(raw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the date test inside numpy_whatis may warn
        kinds = [quendry.numpy_whatis(raw[:, j], MARKERS)[1] for j in range(raw.shape[1])]
    text = [j for j, kind in enumerate(kinds) if kind == "char_str"]
    numbers = [j for j, kind in enumerate(kinds) if kind != "char_str"]
    categorical = Pipeline([
        ("select", ex.ColumnSelector(text)),
        ("compress", ex.CompressStrings("string", ["char_str"] * len(text), [MARKERS] * len(text))),
        ("missing", ex.NumpyReplaceMissingValues(MARKERS)),
        ("impute", ex.CatImputer("most_frequent", np.nan)),
        ("encode", ex.CatEncoder("ordinal", "auto", np.float64, "error")),
        ("float32", ex.float32_transform()),
    ])
    numeric = Pipeline([
        ("select", ex.ColumnSelector(numbers)),
        ("floats", ex.FloatStr2Float(["float_str"] * len(numbers))),
        ("impute", ex.NumImputer("median", np.nan)),
        ("float32", ex.float32_transform()),
    ])
    return FeatureUnion([("categorical", categorical), ("numeric", numeric)])
