// Class DatasetS: a holder of one data frame, with the derived-column step
// and the target-type test.
#include "quendry/quendry.hpp"

#include "common/pyclass.hpp"

namespace kestro::quendry {
namespace {

py::object init(py::object self, py::object dataframe) {
    self.attr("df") = dataframe;
    return py::none();
}

// Adds, for every column present at the start, the column "log<name>" holding
// fun applied to it, through the frame's withColumn.
py::object add_new_columns(py::object self, py::object fun) {
    py::list names(self.attr("df").attr("columns"));
    for (py::handle name : names) {
        py::object df = self.attr("df");
        py::object value = fun(df[name]);
        PyObject *label = PyNumber_Add(py::str("log").ptr(), name.ptr());
        if (!label) {
            throw py::error_already_set();
        }
        self.attr("df") =
            df.attr("withColumn")(py::reinterpret_steal<py::object>(label), value);
    }
    return py::none();
}

py::object get_target_type(py::object y) {
    const bool regression = truthy(ns("prandel").attr("is_not_categorical")(y));
    return py::str(regression ? "regression" : "classification");
}

}  // namespace

void define_DatasetS(py::module_ &m) {
    ClassBuilder(m, "DatasetS")
        .method("__init__", &init, py::arg("self"), py::arg("dataframe"))
        .method("AddNewColumns", &add_new_columns, py::arg("self"), py::arg("fun"))
        .staticmethod("GetTargetType", &get_target_type, py::arg("y"))
        .create(py::tuple());
}

}  // namespace kestro::quendry
