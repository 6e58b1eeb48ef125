// Dtype classification by name: which dtype names stand for a column of
// texts, and which numpy dtype a pandas nullable or Arrow-backed numeric
// dtype stands for. The tests that need Python to answer (an instance of a
// pandas dtype, a container's `in`) are in common/data_utils.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestro::dtype_helpers {
namespace py = pybind11;

// Whether a dtype name stands for a column of texts: "object", one of the
// names pandas gives its string dtype ("str" for the NaN-missing variant that
// pandas 3 infers for text, "string" for the pd.NA one), or the name of an
// Arrow-backed text dtype ("string[pyarrow]", "large_string[pyarrow]"; some
// pandas versions also write the pyarrow storage of pandas' string dtype so).
bool is_text_dtype_name(std::string_view name);
// The same for the text of a str object (or of a str subclass).
bool is_text_dtype_name(const py::handle &name);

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
// The same for the text of a str object (or of a str subclass).
std::optional<std::string_view> numpy_counterpart_name(const py::handle &dtype_text);

// --- numpy dtypes written with their byte order ---------------------------
// numpy names a dtype stored in the other byte order by its byte order and
// code (">f8" on a little-endian machine) where it names the same dtype in
// this machine's order "float64". Such a column holds the same numbers:
// wherever a dtype is compared with numpy dtype names, it counts as its twin
// in this machine's order.

// Whether `text` may write a dtype of numbers with an explicit byte order:
// '<' or '>' followed by a numeric kind or type code ("f8", "i4", "u2",
// "c16", "d", "q", "?") or a datetime or timedelta code ("M8[ns]"). Texts,
// bytes, objects and records (">U3", "<S2", "|O", "<V8") and every name
// without a byte order ("float64", "str") are not: their dtype is told apart
// from the text alone.
bool may_name_ordered_number(std::string_view text);

// The name numpy gives, in this machine's byte order, the dtype that
// `dtype_text` writes with an explicit byte order: ">f8" and "<f8" give
// "float64", ">i4" gives "int32", ">M8[ns]" gives "datetime64[ns]". Nothing
// for a text that may_name_ordered_number declines (decided before any call
// into Python, so the names of every other dtype, fixed-width texts such as
// "<U3" among them, cost a look at two characters), for one that numpy reads
// as no dtype, and for one whose name in this machine's order is the text
// itself.
std::optional<std::string> native_order_name(const py::handle &dtype_text);

// What `dtype` (a dtype object or a dtype name) counts as next to numpy dtype
// names: the numpy dtype named by numpy_counterpart_name(str(dtype)) when
// there is one, a numpy dtype in this machine's byte order (">f8" counts as
// float64 on a little-endian machine), `dtype` itself otherwise (a numpy
// dtype without a look at its text).
py::object numpy_counterpart(const py::handle &dtype);

}  // namespace kestro::dtype_helpers
