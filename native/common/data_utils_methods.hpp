// The static methods that every DataUtils class of the package shares, bound
// so that their call-time lookups (DataUtils, random) go to the namespace of
// the module that owns the class.
#pragma once

#include "common/array/dtype_helpers.hpp"
#include "common/py/pyclass.hpp"

namespace kestro::data_utils_methods {

// NumericDataTypes, IntDataTypes, FloatDataTypes and get_basic_types, in
// that order.
inline void add_dtype_lists(ClassBuilder &builder, const char *module_name) {
    namespace dh = kestro::dtype_helpers;
    builder.staticmethod("NumericDataTypes", &dh::numeric_dtype_names)
        .staticmethod("IntDataTypes", &dh::int_dtype_names)
        .staticmethod("FloatDataTypes", &dh::float_dtype_names)
        .staticmethod(
            "get_basic_types",
            [module_name](const py::object &cat) { return dh::get_basic_types(module_name, cat); },
            py::arg("cat"));
}

inline void add_unique_column_name(ClassBuilder &builder, const char *module_name) {
    builder.staticmethod(
        "get_unique_column_name",
        [module_name](const py::object &proposed_name, const py::object &existing_name_list) {
            return dtype_helpers::get_unique_column_name(module_name, proposed_name,
                                                         existing_name_list);
        },
        py::arg("proposed_name"), py::arg("existing_name_list"));
}

}  // namespace kestro::data_utils_methods
