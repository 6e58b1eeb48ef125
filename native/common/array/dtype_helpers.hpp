// Datatype-name lists and the column-name helper shared by every DataUtils
// class of the package (each module that has one binds these under its own
// class, looking names up in its own namespace).
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace kestro::dtype_helpers {
namespace py = pybind11;

// New lists on every call, so callers may change what they get.
py::list numeric_dtype_names();  // the 14 integer names, then the 3 float names
py::list int_dtype_names();
py::list float_dtype_names();

// Whether a dtype name stands for a column of texts: "object", or one of the
// names pandas gives its string dtype ("str" for the NaN-missing variant that
// pandas 3 infers for text, "string" for the pd.NA one).
bool is_text_dtype_name(std::string_view name);

// Whether `dtype` (a dtype object or a dtype name) marks a column of texts:
// an instance of pandas' string dtype in any storage, a text accepted by
// is_text_dtype_name, or any other value equal to the text "object" (numpy's
// object dtype). Other names of the object type ("O", the class `object`) do
// not count.
bool is_text_dtype(const py::handle &dtype);

// "numeric", "float", "int"/"integer" expand to the lists returned by the
// static methods of the DataUtils class bound in `module_name` right now; any
// other value comes back as a one-element list holding that very object.
py::list get_basic_types(const char *module_name, const py::object &cat);

// `proposed_name`, extended by "-<random digit>" until the container no
// longer contains it; the digits come from the `random` module bound in
// `module_name`.
py::object get_unique_column_name(const char *module_name, const py::object &proposed_name,
                                  const py::object &existing_name_list);

}  // namespace kestro::dtype_helpers
