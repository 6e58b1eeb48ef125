"""Annotations recorded on the module's functions and FCplus's static methods.

Each annotated entry is compared with a Python function of the same header:
`__annotations__` (contents and order) and `inspect.signature` (parameters,
defaults, annotations, return annotation) must match it. Every other entry
records none, and annotations are never enforced."""
import inspect

import numpy
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry

# Python headers the native entries must look like.


def numpy_whatis(X: numpy.ndarray, missing_values_reference_list=None,
                 stop_at_one_missing_value_flag=False, debug=False, use_dtype_str1_flag=True,
                 return_stats_flag=False):
    pass


def indicator_mask(reference_set: "set", l):
    pass


def get_unique_values(y: numpy.ndarray, exclusion_list=None, return_index=False,
                      return_inverse=False, return_counts=False, fast_str_conversion_flag=True):
    pass


def is_column_categorical(y: numpy.ndarray, missing_values_reference_list=None) -> bool:
    pass


def find_categorical_columns(X: numpy.ndarray, missing_values_reference_list=None):
    pass


def is_numerical(y: numpy.ndarray, missing_values_reference_list=None) -> bool:
    pass


def find_numerical_columns(X: numpy.ndarray, missing_values_reference_list=None):
    pass


def is_dataset_for_classification(y: numpy.ndarray, X: numpy.ndarray = None,
                                  missing_values_reference_list=None) -> bool:
    pass


def is_dataset_preprocessed(X: numpy.ndarray, missing_values_reference_list=None) -> bool:
    pass


def is_dataset_missing(X: numpy.ndarray, missing_values_reference_list=None) -> bool:
    pass


def get_dataset_missing_columns(X: numpy.ndarray, missing_values_reference_list=None):
    pass


def is_dataset_numeric(X: numpy.ndarray, missing_values_reference_list=None) -> bool:
    pass


def get_dataset_non_numeric_columns(X: numpy.ndarray, missing_values_reference_list=None):
    pass


def is_column_missing(column, missing_values_reference_list=None) -> bool:
    pass


def is_column_positive(dfc) -> bool:
    pass


def getClasses(y: numpy.ndarray, exclude_missing_class_flag=True,
               missing_values_reference_list=None):
    pass


MODULE_FUNCTIONS = [numpy_whatis, indicator_mask, get_unique_values]
FCPLUS_METHODS = [is_column_categorical, find_categorical_columns, is_numerical,
                  find_numerical_columns, is_dataset_for_classification, is_dataset_preprocessed,
                  is_dataset_missing, get_dataset_missing_columns, is_dataset_numeric,
                  get_dataset_non_numeric_columns, is_column_missing, is_column_positive,
                  getClasses]
ANNOTATED = ([(quendry, reference) for reference in MODULE_FUNCTIONS]
             + [(quendry.FCplus, reference) for reference in FCPLUS_METHODS])


@pytest.mark.parametrize("owner, reference", ANNOTATED,
                         ids=[reference.__name__ for _, reference in ANNOTATED])
def test_annotations_match_the_python_header(owner, reference):
    native = getattr(owner, reference.__name__)
    assert list(native.__annotations__.items()) == list(reference.__annotations__.items())
    assert inspect.signature(native) == inspect.signature(reference)
    if "X" in reference.__annotations__ or "y" in reference.__annotations__:
        assert next(iter(native.__annotations__.values())) is np.ndarray


def native_entries():
    for name, value in vars(quendry).items():
        if getattr(value, "__module__", None) == quendry.__name__ and callable(value) \
                and not isinstance(value, type):
            yield name, value
    for name in vars(quendry.FCplus):
        if not name.startswith("__"):
            yield "FCplus." + name, getattr(quendry.FCplus, name)


def test_no_other_entry_records_annotations():
    annotated = {reference.__name__ for reference in MODULE_FUNCTIONS} \
        | {"FCplus." + reference.__name__ for reference in FCPLUS_METHODS}
    seen = set()
    for name, function in native_entries():
        seen.add(name)
        if name in annotated:
            continue
        assert getattr(function, "__annotations__", {}) == {}, name
        signature = inspect.signature(function)
        assert signature.return_annotation is inspect.Signature.empty, name
        assert all(p.annotation is inspect.Parameter.empty
                   for p in signature.parameters.values()), name
    assert annotated <= seen


def test_annotations_are_not_enforced():
    # A list and a pandas Series where numpy.ndarray is recorded.
    assert list(quendry.get_unique_values([3, 1, 3])) == [1, 3]
    assert quendry.FCplus.is_numerical(pd.Series([1.5, 2.5])) is True
    # Only reference_set of indicator_mask is checked, as before.
    with pytest.raises(TypeError, match='"reference_set" must be set; got list'):
        quendry.indicator_mask(["?"], "?")


def test_bound_and_static_lookups_show_the_same_signature():
    method = quendry.FCplus.__dict__["is_numerical"]
    assert isinstance(method, staticmethod)
    assert inspect.signature(method.__func__) == inspect.signature(is_numerical)
    assert inspect.signature(quendry.FCplus().is_numerical) == inspect.signature(is_numerical)
