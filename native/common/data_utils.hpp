// What the DataUtils classes of mirrow and varnel share (the dtype-name
// lists, get_basic_types, get_unique_column_name and their binding), and the
// dtype tests that need Python to answer (an instance of a pandas dtype, a
// container's `in`, a pandas array), shared by the modules that read
// DataFrame columns. Dtype classification by name alone is in
// common/array/dtype_helpers.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "common/py/pyclass.hpp"

namespace kestro::data_utils {
namespace py = pybind11;

// --- dtypes read through Python ---------------------------------------------

// Whether `dtype` (a dtype object or a dtype name) marks a column of texts:
// an instance of pandas' string dtype in any storage, pandas' Arrow dtype of
// an Arrow string or large string, a text accepted by
// dtype_helpers::is_text_dtype_name, or any other value equal to the text
// "object" (numpy's object dtype). Other names of the object type ("O", the
// class `object`) do not count.
bool is_text_dtype(const py::handle &dtype);

// Whether `dtype_text`, the text of a column's dtype, is in `names` (the
// container's own `in`), or else the numpy dtype name it counts as is:
// - for a pandas nullable or Arrow numeric or boolean dtype, its numpy
//   counterpart: "Int64" is in a list that holds "Int64" or "int64";
// - for a numpy dtype stored in the other byte order, whose text carries the
//   order, its twin in this machine's order: ">f8" is in a list that holds
//   ">f8" or "float64" (dtype_helpers::native_order_name; every other text,
//   "<U3" among them, is told apart by its first two characters without a
//   call into Python).
bool dtype_text_in(const py::handle &names, const py::str &dtype_text);

// The same for one numpy dtype name: whether `dtype_text` is `name`, or
// counts as `name` as above ("Int64", "int64[pyarrow]" and ">i8" are
// "int64").
bool dtype_text_is(const py::str &dtype_text, std::string_view name);

// The numpy array that `column`, the cells of a column of the pandas
// extension dtype `dtype` (Python scalars and pd.NA, or NaN, as
// DataFrame.to_numpy() hands them out), stands for: the cells are read into
// a pandas array of `dtype` (`pandas` is the caller's pandas module), then
// - for a dtype with a numpy counterpart, that numpy dtype with missing cells
//   as NaN; an integer or boolean counterpart becomes float64 when a cell is
//   missing, as numpy holds the same numbers with NaN;
// - for any other extension dtype (a category, ...), numpy's reading of that
//   pandas array (a category's values, NaN where missing).
// Errors of pandas (a cell that `dtype` cannot hold) propagate.
py::object extension_values(const py::handle &pandas, const py::object &column,
                            const py::object &dtype);

// --- dates -------------------------------------------------------------------

// pandas.to_datetime(column) of `pandas` (the caller's pandas module), quiet
// about the one warning a date trial provokes by design: pandas warns "Could
// not infer format ..." whenever it parses a column element by element, which
// it does for every text column that is no date. The filter holds inside this
// call only; every other warning reaches the caller's filters as usual, and
// pandas' errors propagate.
py::object to_datetime_quietly(const py::handle &pandas, const py::object &column);

// --- the shared content of DataUtils -----------------------------------------
// Each module that has a DataUtils class binds these under its own class,
// their call-time lookups (DataUtils, random) going to that module's
// namespace.

// New lists on every call, so callers may change what they get.
py::list numeric_dtype_names();  // the 14 integer names, then the 3 float names
py::list int_dtype_names();
py::list float_dtype_names();

// "numeric", "float", "int"/"integer" expand to the lists returned by the
// static methods of the DataUtils class bound in `module_name` right now; any
// other value comes back as a one-element list holding that very object.
py::list get_basic_types(const char *module_name, const py::object &cat);

// `proposed_name`, extended by "-<random digit>" until the container no
// longer contains it; the digits come from the `random` module bound in
// `module_name`.
py::object get_unique_column_name(const char *module_name, const py::object &proposed_name,
                                  const py::object &existing_name_list);

// Binds NumericDataTypes, IntDataTypes, FloatDataTypes and get_basic_types,
// in that order, as static methods of the class `builder` makes, looking
// names up in `module_name` (the binding module's kThisModule).
void add_dtype_lists(ClassBuilder &builder, const char *module_name);

// Binds get_unique_column_name the same way.
void add_unique_column_name(ClassBuilder &builder, const char *module_name);

}  // namespace kestro::data_utils
