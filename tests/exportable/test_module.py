"""Module body of exportable: names in load order, imported functions,
settings, and one table of its steps (class layout, docstrings, signatures,
wrong calls, captured defaults), then the steps as scikit-learn estimators
(clone, pickle, repr, fitted checks)."""
import copy
import inspect
import pickle
import re
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import StandardScaler
from sklearn.utils.validation import check_is_fitted

from kestro_libs.transformers import exportable as ex
from kestro_libs.utils import quendry

QUENDRY_NAMES = [
    "numpy_flatten_column", "numpy_replace_values", "numpy_permute_array",
    "numpy_floatstr2float", "setValueOrDefault", "numpy_boolean2float", "compress_string",
    "convert_float32", "numpy_whatis", "numpy_select_columns", "compress_str_column",
]
SETTINGS = [
    "global_missing_values_reference_list", "sklearn_version_list",
    "global_sklearn_version_family", "debug_transform_return", "debug", "debug_timings",
    "debug_catnum", "debug_date_transformer",
]
# The definitions after the settings, in creation order: the steps and one
# plain function.
ORDER = ["ColumnSelector", "NumpyColumnSelector", "NumpyApplyAlongAxis",
         "NumpyReplaceMissingValues", "NumpyReplaceUnknownValues", "NumpyPermuteArray",
         "OptStandardScaler", "CatImputer", "CatEncoder", "is_all_missing", "NumImputer",
         "AllPassPreprocessingTransformer", "CompressStrings", "FloatStr2Float",
         "float32_transform", "boolean2float"]
STEPS = [name for name in ORDER if name != "is_all_missing"]
FAMILY = ex.global_sklearn_version_family


def test_names_in_load_order():
    names = [name for name in vars(ex) if not name.startswith("__")]
    head = ["time", "np", "pd", "sklearn", "BaseEstimator", "TransformerMixin", "StandardScaler",
            "SimpleImputer", *QUENDRY_NAMES, *SETTINGS]
    assert names[:len(head)] == head
    defined = [name for name in names[len(head):] if name in ORDER]
    assert defined == ORDER


def test_imports_are_the_objects_themselves():
    import time
    assert ex.time is time.time
    assert ex.np is np and ex.pd is pd and ex.sklearn is sklearn
    assert ex.BaseEstimator is BaseEstimator and ex.TransformerMixin is TransformerMixin
    assert ex.StandardScaler is StandardScaler and ex.SimpleImputer is SimpleImputer
    for name in QUENDRY_NAMES:
        assert getattr(ex, name) is getattr(quendry, name), name


def test_settings():
    markers = ex.global_missing_values_reference_list
    assert markers[:3] == ["?", "", "-"] and markers[3] is np.nan and len(markers) == 4
    assert markers is not quendry.global_missing_values_reference_list
    assert ex.sklearn_version_list == sklearn.__version__.split(".")
    assert ex.global_sklearn_version_family == sklearn.__version__.split(".")[1]
    assert ex.debug_catnum is False and ex.debug_date_transformer is False


# --- the table of steps ---------------------------------------------------------------

@pytest.mark.parametrize("name", STEPS)
def test_class_layout(name):
    cls = getattr(ex, name)
    assert cls.__bases__ == (BaseEstimator, TransformerMixin)
    assert type(cls) is type
    assert cls.__module__ == "kestro_libs.transformers.exportable"
    assert cls.__qualname__ == name
    own = [attr for attr in vars(cls) if attr in ("__init__", "fit", "transform")]
    assert own == ["__init__", "fit", "transform"]


# Class docstrings, line by line; a step not listed has none.
DOCS = {
    "ColumnSelector": ["Selects a subset of columns for a given numpy array or subset of elements "
                       "of a list"],
    "NumpyColumnSelector": ["Selects a subset of columns of a numpy array"],
    "NumpyApplyAlongAxis": ["Transformer that applies a function to 1-D slices along the given "
                            "axis on a subset of rows or columns"],
    "NumpyReplaceMissingValues": [
        "Given a numpy array and a reference list of missing values for it,",
        "replaces missing values with a special value (typically a special missing value such "
        "as np.nan)."],
    "NumpyReplaceUnknownValues": [
        "Given a numpy array and a reference list of known values for each column,",
        "replaces values that are not part of a reference list with a special value",
        "(typically np.nan). This is typically used to remove labels for columns in a test "
        "dataset",
        "that have not been seen in the corresponding columns of the training dataset."],
    "NumpyPermuteArray": ["Rearranges columns or rows of a numpy array based on a list of "
                          "indices"],
    "OptStandardScaler": ["This transformer implements an optional StandardScaler.",
                          "It acts as a StandardScaler() if use_scaler_flag is True.",
                          "Otherwise it returns the input numpy array unchanged"],
    "CatImputer": ["This is a wrapper for categorical imputer"],
    "CatEncoder": ["This is a template for classes"],
    "NumImputer": ["This is a wrapper for numerical imputer"],
    "CompressStrings": ["Removes spaces and special characters from string columns of a numpy "
                        "array"],
    "float32_transform": ["Transforms a float64 numpy array to float32"],
    "boolean2float": ["This is a template for classes"],
}


@pytest.mark.parametrize("name", STEPS)
def test_class_docstrings(name):
    doc = getattr(ex, name).__doc__
    if name not in DOCS:
        assert doc is None
    else:
        assert doc == "\n" + "".join("    " + line + "\n" for line in DOCS[name]) + "    "


INIT_DOCS = {
    "ColumnSelector": "\n\n        :param columns_indices_list: list of indices to select numpy "
                      "columns or list elements\n        :param activate_flag: determines whether "
                      "transformer is active or not\n        ",
    "NumpyPermuteArray": "\n        :param permutation_indices: list of indexes based on which "
                         "columns will be rearranged\n        :param axis: 0 permute along "
                         "columns, 1, permute along rows\n        ",
    "NumpyReplaceMissingValues": "\n\n        :param missing_values: list of values considered "
                                 "as \"missing\" for the array\n        :param filling_values: "
                                 "value to replace the missing values\n        ",
    "NumpyReplaceUnknownValues": "\n\n        :param known_values_list: reference list of lists "
                                 "of known values for each column\n        :param filling_values: "
                                 "special value assigned to unknown values\n        ",
}


@pytest.mark.parametrize("name", STEPS)
def test_method_docstrings(name):
    cls = getattr(ex, name)
    assert cls.fit.__doc__ is None and cls.transform.__doc__ is None
    if name == "OptStandardScaler":
        lines = cls.__init__.__doc__.split("\n")
        assert lines[:3] == ["", "", "        :param use_scaler_flag: Act as StandardScaler() if "
                             "true, do nothing if false. Deault is True"]
        assert lines[3] == "        StandardScaler parameters. See:"
        assert lines[5:] == ["        :param num_scaler_copy:", "        :param num_scaler_with_mean:",
                             "        :param num_scaler_with_std:", "        "]
    else:
        assert cls.__init__.__doc__ == INIT_DOCS.get(name)


SIGNATURES = {
    "ColumnSelector": "(self, columns_indices_list, activate_flag=True)",
    "NumpyColumnSelector": "(self, columns=None)",
    "NumpyApplyAlongAxis": "(self, func1d, axis=None, index_list=None, *args, **kwargs)",
    "NumpyReplaceMissingValues": "(self, missing_values, filling_values=nan)",
    "NumpyReplaceUnknownValues": "(self, known_values_list=None, filling_values=None, "
                                 "missing_values_reference_list=None, filling_values_list=None)",
    "NumpyPermuteArray": "(self, permutation_indices=None, axis=None)",
    "OptStandardScaler": "(self, use_scaler_flag=True, num_scaler_copy=True, "
                         "num_scaler_with_mean=True, num_scaler_with_std=True)",
    "CatImputer": f"(self, strategy, missing_values, sklearn_version_family={FAMILY!r}, "
                  "activate_flag=True)",
    "CatEncoder": f"(self, encoding, categories, dtype, handle_unknown, "
                  f"sklearn_version_family={FAMILY!r}, activate_flag=True)",
    "NumImputer": "(self, strategy, missing_values, activate_flag=True)",
    "AllPassPreprocessingTransformer": "(self)",
    "CompressStrings": "(self, compress_type='string', dtypes_list=None, misslist_list=None, "
                       "missing_values_reference_list=None, activate_flag=True)",
    "FloatStr2Float": "(self, dtypes_list, missing_values_reference_list=None, "
                      "activate_flag=True)",
    "float32_transform": "(self, activate_flag=True)",
    "boolean2float": "(self, activate_flag=True)",
}


@pytest.mark.parametrize("name", STEPS)
def test_signatures(name):
    cls = getattr(ex, name)
    assert str(inspect.signature(cls.__init__)) == SIGNATURES[name]
    assert str(inspect.signature(cls.fit)) == "(self, X, y=None)"
    assert str(inspect.signature(cls.transform)) == "(self, X)"


def test_is_all_missing_is_a_plain_module_function():
    assert ex.is_all_missing.__doc__ is None
    assert ex.is_all_missing.__module__ == "kestro_libs.transformers.exportable"
    assert str(inspect.signature(ex.is_all_missing)) == "(x, bad_vals)"


def test_filling_default_is_numpy_nan_captured_at_class_creation():
    default = inspect.signature(ex.NumpyReplaceMissingValues).parameters["filling_values"].default
    assert default is np.nan
    assert ex.NumpyReplaceMissingValues(["?"]).filling_values is np.nan


def test_version_family_default_is_captured_at_class_creation(monkeypatch):
    monkeypatch.setattr(ex, "global_sklearn_version_family", "019")
    assert ex.CatImputer("most_frequent", np.nan).sklearn_version_family == FAMILY
    encoder = ex.CatEncoder("ordinal", "auto", np.float64, "error")
    assert encoder.sklearn_version_family == FAMILY
    assert type(encoder.encoder).__name__ == "OrdinalEncoder"


# Calls that must raise TypeError: too many or too few arguments, and an
# unknown keyword.
WRONG_CALLS = [
    *[pytest.param(name, (1, 2, 3, 4, 5), {"unknown_keyword": 1}, id=f"{name}-many-unknown")
      for name in ["ColumnSelector", "NumpyColumnSelector", "NumpyReplaceMissingValues",
                   "NumpyReplaceUnknownValues", "NumpyPermuteArray", "OptStandardScaler",
                   "AllPassPreprocessingTransformer"]],
    pytest.param("NumpyApplyAlongAxis", (), {}, id="NumpyApplyAlongAxis-none"),
    *[pytest.param(name, args, {}, id=f"{name}-{len(args)}") for name, args in [
        ("CatImputer", ("mean",)), ("CatImputer", ("mean", 1, 2, 3, 4)),
        ("CatEncoder", ("ordinal", "auto", float)), ("NumImputer", ("mean",)),
        ("NumImputer", ("mean", 1, 2, 3)), ("FloatStr2Float", ()),
        ("FloatStr2Float", ([], None, True, 4)),
        ("CompressStrings", ("string", [], [], None, True, 6)),
        ("float32_transform", (True, 2)), ("boolean2float", (True, 2))]],
    *[pytest.param(name, (), {"unknown_keyword": 1}, id=f"{name}-unknown") for name in [
        "CatImputer", "CatEncoder", "NumImputer", "FloatStr2Float", "CompressStrings",
        "float32_transform", "boolean2float"]],
]


@pytest.mark.parametrize("name, args, keywords", WRONG_CALLS)
def test_wrong_calls_raise_type_error(name, args, keywords):
    with pytest.raises(TypeError):
        getattr(ex, name)(*args, **keywords)


def run_python(code, *flags):
    return subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True)


def test_import_fails_when_quendry_lacks_a_name():
    result = run_python("""
        from kestro_libs.utils import quendry
        del quendry.numpy_whatis
        try:
            from kestro_libs.transformers import exportable
        except ImportError as error:
            print(type(error).__name__, error, error.__cause__)
    """)
    assert "ImportError cannot import name 'numpy_whatis'" in result.stdout, result.stderr
    assert result.stdout.rstrip().endswith(" None")  # raised as it was, with no cause


def test_import_prints_nothing():
    result = run_python("from kestro_libs.transformers import exportable")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "" and result.stderr == ""


# --- the steps as scikit-learn estimators ------------------------------------------------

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
