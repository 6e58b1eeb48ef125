"""Module body of exportable: names in load order, imported functions,
settings, class layout, docstrings and signatures."""
import inspect
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import StandardScaler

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
STEPS = [
    "ColumnSelector", "NumpyColumnSelector", "NumpyApplyAlongAxis", "NumpyReplaceMissingValues",
    "NumpyReplaceUnknownValues", "NumpyPermuteArray", "OptStandardScaler",
    "AllPassPreprocessingTransformer",
]


def test_names_in_load_order():
    names = [name for name in vars(ex) if not name.startswith("__")]
    head = ["time", "np", "pd", "sklearn", "BaseEstimator", "TransformerMixin", "StandardScaler",
            "SimpleImputer", *QUENDRY_NAMES, *SETTINGS]
    assert names[:len(head)] == head
    steps = [name for name in names[len(head):] if name in STEPS]
    assert steps == STEPS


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


@pytest.mark.parametrize("name", STEPS)
def test_class_layout(name):
    cls = getattr(ex, name)
    assert cls.__bases__ == (BaseEstimator, TransformerMixin)
    assert type(cls) is type
    assert cls.__module__ == "kestro_libs.transformers.exportable"
    assert cls.__qualname__ == name
    own = [attr for attr in vars(cls) if attr in ("__init__", "fit", "transform")]
    assert own == ["__init__", "fit", "transform"]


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
    "AllPassPreprocessingTransformer": "(self)",
}


@pytest.mark.parametrize("name", STEPS)
def test_signatures(name):
    cls = getattr(ex, name)
    assert str(inspect.signature(cls.__init__)) == SIGNATURES[name]
    assert str(inspect.signature(cls.fit)) == "(self, X, y=None)"
    assert str(inspect.signature(cls.transform)) == "(self, X)"


def test_filling_default_is_numpy_nan_captured_at_class_creation():
    default = inspect.signature(ex.NumpyReplaceMissingValues).parameters["filling_values"].default
    assert default is np.nan
    assert ex.NumpyReplaceMissingValues(["?"]).filling_values is np.nan


@pytest.mark.parametrize("name", STEPS)
def test_wrong_argument_counts_raise_type_error(name):
    cls = getattr(ex, name)
    with pytest.raises(TypeError):
        cls(1, 2, 3, 4, 5, unknown_keyword=1) if name != "NumpyApplyAlongAxis" else cls()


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
