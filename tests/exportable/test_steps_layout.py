"""Module layout of the imputer, encoder and conversion steps: creation order,
class layout, docstrings, signatures, captured defaults, and the steps as
scikit-learn estimators (clone, pickle, repr, fitted checks)."""
import copy
import inspect
import pickle
import re

import numpy as np
import pytest
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.utils.validation import check_is_fitted

from kestro_libs.transformers import exportable as ex

ORDER = ["ColumnSelector", "NumpyColumnSelector", "NumpyApplyAlongAxis",
         "NumpyReplaceMissingValues", "NumpyReplaceUnknownValues", "NumpyPermuteArray",
         "OptStandardScaler", "CatImputer", "CatEncoder", "is_all_missing", "NumImputer",
         "AllPassPreprocessingTransformer", "CompressStrings", "FloatStr2Float",
         "float32_transform", "boolean2float"]
STEPS = [name for name in ORDER if name != "is_all_missing"]
NEW = ["CatImputer", "CatEncoder", "NumImputer", "CompressStrings", "FloatStr2Float",
       "float32_transform", "boolean2float"]

DOCS = {
    "CatImputer": "This is a wrapper for categorical imputer",
    "CatEncoder": "This is a template for classes",
    "NumImputer": "This is a wrapper for numerical imputer",
    "CompressStrings": "Removes spaces and special characters from string columns of a numpy "
                       "array",
    "FloatStr2Float": None,
    "float32_transform": "Transforms a float64 numpy array to float32",
    "boolean2float": "This is a template for classes",
}

FAMILY = ex.global_sklearn_version_family
SIGNATURES = {
    "CatImputer": f"(self, strategy, missing_values, sklearn_version_family={FAMILY!r}, "
                  "activate_flag=True)",
    "CatEncoder": f"(self, encoding, categories, dtype, handle_unknown, "
                  f"sklearn_version_family={FAMILY!r}, activate_flag=True)",
    "NumImputer": "(self, strategy, missing_values, activate_flag=True)",
    "CompressStrings": "(self, compress_type='string', dtypes_list=None, misslist_list=None, "
                       "missing_values_reference_list=None, activate_flag=True)",
    "FloatStr2Float": "(self, dtypes_list, missing_values_reference_list=None, "
                      "activate_flag=True)",
    "float32_transform": "(self, activate_flag=True)",
    "boolean2float": "(self, activate_flag=True)",
}


def test_definitions_in_creation_order():
    names = [name for name in vars(ex) if name in ORDER]
    assert names == ORDER


@pytest.mark.parametrize("name", NEW)
def test_class_layout_and_docstrings(name):
    cls = getattr(ex, name)
    assert cls.__bases__ == (BaseEstimator, TransformerMixin)
    assert cls.__module__ == "kestro_libs.transformers.exportable" and cls.__qualname__ == name
    assert [a for a in vars(cls) if a in ("__init__", "fit", "transform")] == [
        "__init__", "fit", "transform"]
    doc = DOCS[name]
    assert cls.__doc__ == (None if doc is None else "\n    " + doc + "\n    ")
    assert cls.__init__.__doc__ is None and cls.fit.__doc__ is None
    assert cls.transform.__doc__ is None


@pytest.mark.parametrize("name", NEW)
def test_signatures(name):
    cls = getattr(ex, name)
    assert str(inspect.signature(cls.__init__)) == SIGNATURES[name]
    assert str(inspect.signature(cls.fit)) == "(self, X, y=None)"
    assert str(inspect.signature(cls.transform)) == "(self, X)"


def test_is_all_missing_is_a_plain_module_function():
    assert ex.is_all_missing.__doc__ is None
    assert ex.is_all_missing.__module__ == "kestro_libs.transformers.exportable"
    assert str(inspect.signature(ex.is_all_missing)) == "(x, bad_vals)"


def test_version_family_default_is_captured_at_class_creation(monkeypatch):
    monkeypatch.setattr(ex, "global_sklearn_version_family", "019")
    assert ex.CatImputer("most_frequent", np.nan).sklearn_version_family == FAMILY
    encoder = ex.CatEncoder("ordinal", "auto", np.float64, "error")
    assert encoder.sklearn_version_family == FAMILY
    assert type(encoder.encoder).__name__ == "OrdinalEncoder"


@pytest.mark.parametrize("name, args", [
    ("CatImputer", ("mean",)), ("CatImputer", ("mean", 1, 2, 3, 4)),
    ("CatEncoder", ("ordinal", "auto", float)), ("NumImputer", ("mean",)),
    ("NumImputer", ("mean", 1, 2, 3)), ("FloatStr2Float", ()),
    ("FloatStr2Float", ([], None, True, 4)), ("CompressStrings", ("string", [], [], None, True, 6)),
    ("float32_transform", (True, 2)), ("boolean2float", (True, 2)),
])
def test_wrong_argument_counts(name, args):
    with pytest.raises(TypeError):
        getattr(ex, name)(*args)
    with pytest.raises(TypeError):
        getattr(ex, name)(unknown_keyword=1)


def make_steps():
    return [
        ex.CatImputer("most_frequent", np.nan),
        ex.CatEncoder("onehot-dense", "auto", np.float32, "ignore", activate_flag=False),
        ex.NumImputer("median", -1),
        ex.CompressStrings("hash", ["char_str"], [["?"]]),
        ex.FloatStr2Float(["float_str"], ["?"]),
        ex.float32_transform(),
        ex.boolean2float(False),
    ]


@pytest.mark.parametrize("step", make_steps(), ids=lambda s: type(s).__name__)
def test_clone_pickle_deepcopy_repr(step):
    twin = clone(step)
    assert type(twin) is type(step) and twin.get_params() == step.get_params()
    for copied in (pickle.loads(pickle.dumps(step)), copy.deepcopy(step)):
        assert type(copied) is type(step) and repr(copied) == repr(step)


def test_repr_and_params():
    assert repr(ex.float32_transform()) == "float32_transform()"
    assert ex.boolean2float().get_params() == {"activate_flag": True}
    assert repr(ex.NumImputer("mean", np.nan)) == "NumImputer(missing_values=nan, strategy='mean')"
    assert ex.CatImputer("constant", "?").get_params() == {
        "activate_flag": True, "missing_values": "?", "sklearn_version_family": FAMILY,
        "strategy": "constant"}


def test_fitted_checks():
    X = np.array([[1.0, np.nan], [2.0, 3.0]])
    for step in (ex.CompressStrings(), ex.FloatStr2Float([]), ex.float32_transform(),
                 ex.boolean2float(), ex.NumImputer("mean", np.nan, False)):
        check_is_fitted(step)
    for step in (ex.NumImputer("mean", np.nan), ex.CatImputer("most_frequent", np.nan),
                 ex.CatEncoder("ordinal", "auto", np.float64, "error")):
        with pytest.raises(Exception, match=re.compile("not fitted", re.I)):
            check_is_fitted(step)
        step.fit(X)
        check_is_fitted(step)
