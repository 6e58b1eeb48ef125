"""The module body: names in definition order, the marker list, the logger,
and one table of the signatures of its functions, of FCplus's static methods
and of DatasetS's methods."""
import inspect
import logging

import numpy as np
import pytest

from kestro_libs.utils import quendry


def test_markers_and_logger():
    markers = quendry.global_missing_values_reference_list
    assert markers[:3] == ["?", "", "-"] and len(markers) == 4
    assert markers[3] is np.nan and np.nan in markers
    assert quendry.logger is logging.getLogger()


MARKERS = "missing_values_reference_list=None"

# name -> signature as inspect renders it; FCplus's static methods and
# DatasetS's methods looked up through their class.
SIGNATURES = {
    "numpy_select_columns": "(X, columns_indices_list)",
    "numpy_flatten_column": "(X, remove_second_dim=True)",
    "numpy_replace_values": "(X, filling_value, reference_values_list, invert_flag=False)",
    "numpy_permute_array": "(X, permutation_indices=None, axis=None)",
    "numpy_floatstr2float": f"(X, {MARKERS})",
    "setValueOrDefault": "(variable, def_value)",
    "numpy_boolean2float": f"(X, {MARKERS})",
    "compress_string": "(s, compress_type='string')",
    "compress_str_column": "(X, misslist, compress_type='string')",
    "convert_float32": "(X, force_flag=False)",
    "numpy_whatis": f"(X: numpy.ndarray, {MARKERS}, stop_at_one_missing_value_flag=False, "
                    "debug=False, use_dtype_str1_flag=True, return_stats_flag=False)",
    "numpy_get_categories": "(X, cat_indices, missing_values_list, categories_list2=None)",
    "numpy_remove_second_dim": "(X)",
    "isint": "(value)",
    "numpy_is_column_monotonic_increasing": "(column)",
    "numpy_is_column_monotonic_decreasing": "(column)",
    "numpy_isintstr": f"(X, {MARKERS})",
    "numpy_compute_missing_indicator": "(X, missing_values_list, "
                                       "stop_at_one_missing_value_flag=False, debug=False)",
    "numpy_isin": "(X, values_reference_list, debug=False)",
    "indicator_mask": "(reference_set: 'set', l)",
    "get_unique_values": "(y: numpy.ndarray, exclusion_list=None, return_index=False, "
                         "return_inverse=False, return_counts=False, "
                         "fast_str_conversion_flag=True)",
    "isfloat": "(value)",
    "numpy_column_float2str": "(X, fast_conversion_flag=True)",
    "KVX_raise_exception": "(error_message=None, exception_type='Exception', exception_obj=None, "
                           "exception_trace_flag=False, logger_error_flag=True)",
    "numpy_putmask": "(X, replace_values_mask, filling_value)",
    "numpy_is_column_datetime": "(column)",
    "FCplus.is_column_datetime": "(column)",
    "FCplus.is_num_column_categorical": "(dfc, uni_max=100, uni_ratio=0.1)",
    "FCplus.is_column_categorical": f"(y: numpy.ndarray, {MARKERS}) -> bool",
    "FCplus.find_categorical_columns": f"(X: numpy.ndarray, {MARKERS})",
    "FCplus.is_numerical": f"(y: numpy.ndarray, {MARKERS}) -> bool",
    "FCplus.find_numerical_columns": f"(X: numpy.ndarray, {MARKERS})",
    "FCplus.is_dataset_for_classification": f"(y: numpy.ndarray, X: numpy.ndarray = None, "
                                            f"{MARKERS}) -> bool",
    "FCplus.is_dataset_preprocessed": f"(X: numpy.ndarray, {MARKERS}) -> bool",
    "FCplus.is_dataset_missing": f"(X: numpy.ndarray, {MARKERS}) -> bool",
    "FCplus.get_dataset_missing_columns": f"(X: numpy.ndarray, {MARKERS})",
    "FCplus.is_dataset_numeric": f"(X: numpy.ndarray, {MARKERS}) -> bool",
    "FCplus.get_dataset_non_numeric_columns": f"(X: numpy.ndarray, {MARKERS})",
    "FCplus.check_statistics": "(dfc, mean_value, std_value, min_value, max_value, num_stds, "
                               "unit_factors_list)",
    "FCplus.is_column_missing": f"(column, {MARKERS}) -> bool",
    "FCplus.is_column_sex": "(dfc)",
    "FCplus.is_column_height": "(dfc)",
    "FCplus.is_column_weight": "(dfc)",
    "FCplus.is_column_age": f"(dfc, {MARKERS})",
    "FCplus.is_column_timestamp": "(series)",
    "FCplus.is_column_positive": "(dfc) -> bool",
    "FCplus.is_column_non_negative": "(dfc)",
    "FCplus.is_column_not_all_non_negative": "(dfc)",
    "FCplus.is_column_lt80pc_unique_int": "(dfc)",
    "FCplus.is_column_constant": "(dfc)",
    "FCplus.is_column_categorical_mult_cats": f"(dfc, {MARKERS})",
    "FCplus.is_column_not_categorical": f"(dfc, {MARKERS})",
    "FCplus.is_column_string": f"(column, {MARKERS})",
    "FCplus.is_column_string_in_datetime_format": "(column)",
    "FCplus.is_column_epoch": "(column)",
    "FCplus.is_column_longitude": "(column, name=None)",
    "FCplus.is_column_latitude": "(column, name=None)",
    "FCplus.is_column_distance": "(column)",
    "FCplus.getClasses": f"(y: numpy.ndarray, exclude_missing_class_flag=True, {MARKERS})",
    "DatasetS.__init__": "(self, dataframe)",
    "DatasetS.AddNewColumns": "(self, fun)",
    "DatasetS.GetTargetType": "(y)",
}


def _entry(name):
    owner, _, attribute = name.rpartition(".")
    return getattr(getattr(quendry, owner) if owner else quendry, attribute)


@pytest.mark.parametrize("name", SIGNATURES)
def test_signatures(name):
    assert str(inspect.signature(_entry(name))) == SIGNATURES[name]


def test_the_signature_table_lists_every_entry():
    entries = {name for name, value in vars(quendry).items()
               if callable(value) and not isinstance(value, type)
               and getattr(value, "__module__", None) == quendry.__name__}
    for cls in (quendry.FCplus, quendry.DatasetS):
        entries |= {f"{cls.__name__}.{name}" for name in vars(cls)
                    if not name.startswith("__") or name == "__init__"}
    assert entries == set(SIGNATURES)
