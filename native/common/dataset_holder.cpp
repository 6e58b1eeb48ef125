#include "common/dataset_holder.hpp"

#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"

namespace kestro {
namespace {

void init(const py::object &self, const py::object &dataframe) { self.attr("df") = dataframe; }

// Adds "log" + c holding fun(df[c]) for every column c present at the start.
// A frame with `withColumn` builds a new frame per column; other frames
// (pandas) get the column assigned on a copy, which then replaces `df`.
py::object add_new_columns(const py::object &self, const py::object &fun) {
    // A new list of the labels (py::list would share the frame's own list of
    // labels, which `fun` may change while the loop runs over its items).
    const py::list names = py::reinterpret_steal<py::list>(
        checked(PySequence_List(py::object(self.attr("df").attr("columns")).ptr())).release());
    for (py::handle name : names) {
        py::object df = self.attr("df");
        py::object value = fun(df[name]);
        py::object new_name = py::str("log") + py::str(name);
        if (py::hasattr(df, "withColumn")) {
            self.attr("df") = df.attr("withColumn")(new_name, value);
        } else {
            py::dict assignment;
            assignment[new_name] = value;
            self.attr("df") = df.attr("assign")(**assignment);
        }
    }
    return py::none();
}

py::str get_target_type(const char *module_name, const py::object &y) {
    accept_input(y, "DatasetS.GetTargetType", SparseInput::kRefused, FrameInput::kTaken);
    if (truthy(module_attr(module_name, "prandel").attr("is_not_categorical")(y))) {
        return py::str("regression");
    }
    return py::str("classification");
}

}  // namespace

void define_dataset_holder(py::module_ &module, const char *module_name) {
    ClassBuilder(module, "DatasetS")
        .method("__init__", &init, py::arg("self"), py::arg("dataframe"))
        .method("AddNewColumns", &add_new_columns, py::arg("self"), py::arg("fun"))
        .staticmethod(
            "GetTargetType",
            [module_name](const py::object &y) { return get_target_type(module_name, y); },
            py::arg("y"))
        .create(py::tuple());
}

}  // namespace kestro
