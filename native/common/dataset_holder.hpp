// Class DatasetS: a holder of one data frame (`df`), with the derived-column
// step AddNewColumns and the static target-type test GetTargetType. Modules
// varnel and quendry each create their own class object from this one
// definition.
#pragma once

#include <pybind11/pybind11.h>

namespace kestro {
namespace py = pybind11;

// Creates DatasetS in `module`. GetTargetType reaches module prandel through
// the name `prandel` of the module called `module_name`, at call time.
void define_dataset_holder(py::module_ &module, const char *module_name);

}  // namespace kestro
