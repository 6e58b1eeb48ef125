// Datatype-name lists and the column-name helper shared by every DataUtils
// class of the package (each module that has one binds these under its own
// class, looking names up in its own namespace).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string_view>

namespace kestro::dtype_helpers {
namespace py = pybind11;

// New lists on every call, so callers may change what they get.
py::list numeric_dtype_names();  // the 14 integer names, then the 3 float names
py::list int_dtype_names();
py::list float_dtype_names();

// Whether a dtype name stands for a column of texts: "object", one of the
// names pandas gives its string dtype ("str" for the NaN-missing variant that
// pandas 3 infers for text, "string" for the pd.NA one), or the name of an
// Arrow-backed text dtype ("string[pyarrow]", "large_string[pyarrow]"; some
// pandas versions also write the pyarrow storage of pandas' string dtype so).
bool is_text_dtype_name(std::string_view name);

// Whether `dtype` (a dtype object or a dtype name) marks a column of texts:
// an instance of pandas' string dtype in any storage, pandas' Arrow dtype of
// an Arrow string or large string, a text accepted by is_text_dtype_name, or
// any other value equal to the text "object" (numpy's object dtype). Other
// names of the object type ("O", the class `object`) do not count.
bool is_text_dtype(const py::handle &dtype);

// --- pandas' nullable and Arrow-backed numbers ----------------------------
// A column of such a dtype holds the numbers (or booleans) of a numpy dtype,
// with pd.NA for a missing cell. Wherever a dtype is compared with numpy
// dtype names, it counts as that numpy dtype.

// The name of the numpy dtype that a pandas nullable or Arrow-backed numeric
// or boolean dtype stands for, found by the dtype's text: "Int8".."Int64" and
// "UInt8".."UInt64" give "int8".."uint64", "Float32"/"Float64" give
// "float32"/"float64", "boolean" gives "bool"; "int8[pyarrow]".."uint64[pyarrow]"
// give "int8".."uint64", "halffloat[pyarrow]", "float[pyarrow]" and
// "double[pyarrow]" give "float16", "float32" and "float64", "bool[pyarrow]"
// gives "bool". Nothing for any other text, numpy's own names included.
std::optional<std::string_view> numpy_counterpart_name(std::string_view dtype_text);

// What `dtype` (a dtype object or a dtype name) counts as next to numpy dtype
// names: the numpy dtype named by numpy_counterpart_name(str(dtype)) when
// there is one, `dtype` itself otherwise (a numpy dtype without a look at its
// text).
py::object numpy_counterpart(const py::handle &dtype);

// Whether `dtype_text`, the text of a column's dtype, is in `names` (the
// container's own `in`), or else, for a pandas nullable or Arrow numeric or
// boolean dtype, the name of its numpy counterpart is: "Int64" is in a list
// that holds "Int64" or "int64".
bool dtype_text_in(const py::handle &names, const py::str &dtype_text);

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
