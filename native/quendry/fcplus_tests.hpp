// The FCplus static methods that judge columns and datasets: categorical and
// numerical tests with class counts (categorical.cpp), dataset
// characterisation (characterisation.cpp) and the semantic detectors
// (detectors.cpp). fcplus_tests.cpp adds them to the class in its order.
#pragma once

#include <pybind11/pybind11.h>

#include "common/py/pyclass.hpp"

namespace kestro::quendry {
namespace py = pybind11;

// Class-building steps, each called once at its place in the class body.
// is_num_column_categorical .. is_column_timestamp
void add_column_and_dataset_tests(ClassBuilder &fcplus);
// is_column_categorical_mult_cats, is_column_not_categorical, is_column_string
void add_derived_column_tests(ClassBuilder &fcplus);
// getClasses
void add_get_classes(ClassBuilder &fcplus);

// categorical.cpp
py::object is_num_column_categorical(const py::object &dfc, const py::object &uni_max,
                                     const py::object &uni_ratio);
// Every parameter is a py::object, so the None defaults set at registration reach these functions
// unchanged.
py::object is_column_categorical(const py::object &y, const py::object &missing_values_reference_list);
py::object is_column_not_categorical(const py::object &dfc, const py::object &missing_values_reference_list);
py::object is_numerical(const py::object &y, const py::object &missing_values_reference_list);
py::object is_dataset_for_classification(const py::object &y, const py::object &X,
                                         const py::object &missing_values_reference_list);
py::object is_column_categorical_mult_cats(const py::object &dfc,
                                           const py::object &missing_values_reference_list);
py::object is_column_missing(const py::object &column, const py::object &missing_values_reference_list);
py::object is_column_string(const py::object &column, const py::object &missing_values_reference_list);
// getClasses alone among the categorical tests returns a py::list rather than a general object.
py::list getClasses(const py::object &y, const py::object &exclude_missing_class_flag,
                    const py::object &missing_values_reference_list);

// characterisation.cpp
py::list find_categorical_columns(const py::object &X, const py::object &missing_values_reference_list);
// The find_ and get_ functions return Python lists of columns, while the is_ functions return
// general objects, usually Python bools.
py::list find_numerical_columns(const py::object &X, const py::object &missing_values_reference_list);
py::object is_dataset_preprocessed(const py::object &X, const py::object &missing_values_reference_list);
py::object is_dataset_missing(const py::object &X, const py::object &missing_values_reference_list);
py::list get_dataset_missing_columns(const py::object &X, const py::object &missing_values_reference_list);
py::object is_dataset_numeric(const py::object &X, const py::object &missing_values_reference_list);
py::list get_dataset_non_numeric_columns(const py::object &X,
                                         const py::object &missing_values_reference_list);

// detectors.cpp
py::object check_statistics(const py::object &dfc, const py::object &mean_value,
                            const py::object &std_value, const py::object &min_value,
                            const py::object &max_value, const py::object &num_stds,
                            const py::object &unit_factors_list);
// Each detector runs accept_input first, which refuses sparse input and takes frames, and then
// tests the first cell or the values.
py::object is_column_sex(const py::object &dfc);
py::object is_column_height(const py::object &dfc);
py::object is_column_weight(const py::object &dfc);
// The marker list is resolved and used only to classify the first value before the band test.
py::object is_column_age(const py::object &dfc, const py::object &missing_values_reference_list);
// This detector answers from the pandas datetime64 and timedelta64 dtype tests, not from a band
// test.
py::object is_column_timestamp(const py::object &series);

}  // namespace kestro::quendry
