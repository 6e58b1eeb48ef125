// Class FCplus: a namespace of static methods that characterise columns and
// datasets. The class is created once, its static methods in a fixed order;
// each method's implementation lives in the source file of its concern.
#include "quendry/quendry.hpp"

#include "common/py/accepted_input.hpp"
#include "common/py/pyclass.hpp"
#include "quendry/fcplus_tests.hpp"

namespace kestro::quendry {
namespace {

// --- predicate wrappers -------------------------------------------------------

// The predicate `name` of module prandel as that module binds it right now.
py::object predicate(const char *name) { return ns("prandel").attr(name); }

// Whether the cell at row 0, column 0 of dfc.values is text; columns whose first
// cell is text are refused by the numeric wrappers without asking the predicate.
bool first_cell_is_text(const py::object &dfc) {
    py::object values = dfc.attr("values");
    py::object cell = values[py::make_tuple(0, 0)];
    return PyUnicode_Check(cell.ptr());
}

// The minimum tests of prandel answer with a Python bool (a one-column frame is
// reduced per column there), so the wrappers hand that answer on.
py::object is_column_positive(const py::object &dfc) {
    accept_input(dfc, "FCplus.is_column_positive", SparseInput::kRefused, FrameInput::kTaken);
    if (first_cell_is_text(dfc)) {
        return py::bool_(false);
    }
    return py::bool_(truthy(predicate("is_positive")(dfc)));
}

py::object is_column_non_negative(const py::object &dfc) {
    accept_input(dfc, "FCplus.is_column_non_negative", SparseInput::kRefused, FrameInput::kTaken);
    if (first_cell_is_text(dfc)) {
        return py::bool_(false);
    }
    return py::bool_(truthy(predicate("is_non_negative")(dfc)));
}

py::object is_column_not_all_non_negative(const py::object &dfc) {
    accept_input(dfc, "FCplus.is_column_not_all_non_negative", SparseInput::kRefused, FrameInput::kTaken);
    if (first_cell_is_text(dfc)) {
        return py::bool_(false);
    }
    return predicate("is_not_all_non_negative")(dfc);
}

py::object is_column_lt80pc_unique_int(const py::object &dfc) {
    accept_input(dfc, "FCplus.is_column_lt80pc_unique_int", SparseInput::kRefused, FrameInput::kTaken);
    if (first_cell_is_text(dfc)) {
        return py::bool_(false);
    }
    return predicate("is_lt80pc_unique_int")(dfc);
}

py::object is_column_constant(const py::object &dfc) {
    accept_input(dfc, "FCplus.is_column_constant", SparseInput::kRefused, FrameInput::kTaken);
    return predicate("is_constant")(dfc);
}

py::object is_column_string_in_datetime_format(const py::object &column) {
    return predicate("is_string_in_datetime_format")(column);
}

py::object is_column_epoch(const py::object &column) { return predicate("is_epoch")(column); }

py::object is_column_longitude(const py::object &column, const py::object &name) {
    return predicate("is_longitude")(column, name);
}

py::object is_column_latitude(const py::object &column, const py::object &name) {
    return predicate("is_latitude")(column, name);
}

py::object is_column_distance(const py::object &column) {
    return predicate("is_distance")(column);
}

py::object is_column_datetime(const py::object &column) {
    return ns("numpy_is_column_datetime")(column);
}

}  // namespace

void define_FCplus(py::module_ &m) {
    ClassBuilder fcplus(m, "FCplus");
    fcplus.staticmethod("is_column_datetime", &is_column_datetime, py::arg("column"));
    // is_num_column_categorical: column categorical tests
    add_column_and_dataset_tests(fcplus);
    // is_column_categorical: column categorical tests
    // find_categorical_columns: dataset characterisation
    // is_numerical: column categorical tests
    // find_numerical_columns: dataset characterisation
    // is_dataset_for_classification: column categorical tests
    // is_dataset_preprocessed: dataset characterisation
    // is_dataset_missing: dataset characterisation
    // get_dataset_missing_columns: dataset characterisation
    // is_dataset_numeric: dataset characterisation
    // get_dataset_non_numeric_columns: dataset characterisation
    // check_statistics: semantic column detectors
    // is_column_missing: column categorical tests
    // is_column_sex: semantic column detectors
    // is_column_height: semantic column detectors
    // is_column_weight: semantic column detectors
    // is_column_age: semantic column detectors
    // is_column_timestamp: semantic column detectors
    fcplus.staticmethod(Named("is_column_positive").returns(bool_annotation()), &is_column_positive,
                        py::arg("dfc"));
    fcplus.staticmethod("is_column_non_negative", &is_column_non_negative, py::arg("dfc"));
    fcplus.staticmethod("is_column_not_all_non_negative", &is_column_not_all_non_negative,
                        py::arg("dfc"));
    fcplus.staticmethod("is_column_lt80pc_unique_int", &is_column_lt80pc_unique_int,
                        py::arg("dfc"));
    fcplus.staticmethod("is_column_constant", &is_column_constant, py::arg("dfc"));
    // is_column_categorical_mult_cats: column categorical tests
    add_derived_column_tests(fcplus);
    // is_column_not_categorical: column categorical tests
    // is_column_string: column categorical tests
    fcplus.staticmethod("is_column_string_in_datetime_format",
                        &is_column_string_in_datetime_format, py::arg("column"));
    fcplus.staticmethod("is_column_epoch", &is_column_epoch, py::arg("column"));
    fcplus.staticmethod("is_column_longitude", &is_column_longitude, py::arg("column"),
                        py::arg("name") = py::none());
    fcplus.staticmethod("is_column_latitude", &is_column_latitude, py::arg("column"),
                        py::arg("name") = py::none());
    fcplus.staticmethod("is_column_distance", &is_column_distance, py::arg("column"));
    // getClasses: class counts
    add_get_classes(fcplus);
    fcplus.create(py::tuple());
}

}  // namespace kestro::quendry
