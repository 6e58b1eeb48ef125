// Adds the FCplus column, dataset and detector tests to the class, in the
// class's definition order.
#include "quendry/fcplus_tests.hpp"

#include "quendry/quendry.hpp"

namespace kestro::quendry {

// Each call adds one static method, and the call order is the order of the methods in the class.
// define_FCplus calls this block between is_column_datetime and is_column_positive.
void add_column_and_dataset_tests(ClassBuilder &fcplus) {
    const py::object array = ndarray_annotation();
    const py::object truth = bool_annotation();
    // One keyword argument with a None default is reused by every registration below that takes
    // the marker list, so Python callers may leave that list out of any of them.
    const auto markers = py::arg("missing_values_reference_list") = py::none();
    // uni_max defaults to the Python int 100 and uni_ratio to the float 0.1.
    fcplus.staticmethod("is_num_column_categorical", &is_num_column_categorical, py::arg("dfc"),
                        py::arg("uni_max") = 100, py::arg("uni_ratio") = 0.1);
    // The Named builder carries the ndarray annotation for y and the bool return annotation
    // together with the method name.
    fcplus.staticmethod(Named("is_column_categorical").annotate("y", array).returns(truth),
                        &is_column_categorical, py::arg("y"), markers);
    fcplus.staticmethod(Named("find_categorical_columns").annotate("X", array),
                        &find_categorical_columns, py::arg("X"), markers);
    fcplus.staticmethod(Named("is_numerical").annotate("y", array).returns(truth), &is_numerical,
                        py::arg("y"), markers);
    fcplus.staticmethod(Named("find_numerical_columns").annotate("X", array),
                        &find_numerical_columns, py::arg("X"), markers);
    // X defaults to None, so the classification test can be called with y alone.
    fcplus.staticmethod(Named("is_dataset_for_classification")
                            .annotate("y", array)
                            .annotate("X", array)
                            .returns(truth),
                        &is_dataset_for_classification, py::arg("y"), py::arg("X") = py::none(),
                        markers);
    fcplus.staticmethod(Named("is_dataset_preprocessed").annotate("X", array).returns(truth),
                        &is_dataset_preprocessed, py::arg("X"), markers);
    fcplus.staticmethod(Named("is_dataset_missing").annotate("X", array).returns(truth),
                        &is_dataset_missing, py::arg("X"), markers);
    fcplus.staticmethod(Named("get_dataset_missing_columns").annotate("X", array),
                        &get_dataset_missing_columns, py::arg("X"), markers);
    fcplus.staticmethod(Named("is_dataset_numeric").annotate("X", array).returns(truth),
                        &is_dataset_numeric, py::arg("X"), markers);
    fcplus.staticmethod(Named("get_dataset_non_numeric_columns").annotate("X", array),
                        &get_dataset_non_numeric_columns, py::arg("X"), markers);
    // No argument has a default, so all seven are required; check_statistics iterates
    // unit_factors_list and returns True at the first factor under which the column passes.
    fcplus.staticmethod("check_statistics", &check_statistics, py::arg("dfc"), py::arg("mean_value"),
                        py::arg("std_value"), py::arg("min_value"), py::arg("max_value"),
                        py::arg("num_stds"), py::arg("unit_factors_list"));
    fcplus.staticmethod(Named("is_column_missing").returns(truth), &is_column_missing,
                        py::arg("column"), markers);
    // Among the detectors only is_column_age takes the marker list, and is_column_timestamp names
    // its parameter series, not dfc.
    fcplus.staticmethod("is_column_sex", &is_column_sex, py::arg("dfc"));
    fcplus.staticmethod("is_column_height", &is_column_height, py::arg("dfc"));
    fcplus.staticmethod("is_column_weight", &is_column_weight, py::arg("dfc"));
    fcplus.staticmethod("is_column_age", &is_column_age, py::arg("dfc"), markers);
    fcplus.staticmethod("is_column_timestamp", &is_column_timestamp, py::arg("series"));
}

// define_FCplus calls this between is_column_constant and is_column_string_in_datetime_format,
// which places these three methods there in the class.
void add_derived_column_tests(ClassBuilder &fcplus) {
    const auto markers = py::arg("missing_values_reference_list") = py::none();
    fcplus.staticmethod("is_column_categorical_mult_cats", &is_column_categorical_mult_cats,
                        py::arg("dfc"), markers);
    fcplus.staticmethod("is_column_not_categorical", &is_column_not_categorical, py::arg("dfc"),
                        markers);
    fcplus.staticmethod("is_column_string", &is_column_string, py::arg("column"), markers);
}

void add_get_classes(ClassBuilder &fcplus) {
    const py::object array = ndarray_annotation();
    // exclude_missing_class_flag defaults to True; getClasses is the last method added before the
    // class is created.
    fcplus.staticmethod(Named("getClasses").annotate("y", array), &getClasses, py::arg("y"),
                        py::arg("exclude_missing_class_flag") = true,
                        py::arg("missing_values_reference_list") = py::none());
}

}  // namespace kestro::quendry
