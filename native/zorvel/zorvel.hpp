// Module kestro_libs.taviron.transforms.zorvel: column functions that the
// engine's transforms apply to whole columns (or to single numbers).
#pragma once

#include <pybind11/pybind11.h>

namespace kestro::zorvel {
namespace py = pybind11;

// Day, ISO week, month, year, weekday and hour of each value, as a DataFrame.
py::object date_extract(const py::object &epoch);

// A deterministic 64-bit number per pair of cells: MD5 of "str(x),str(y)".
py::object hash_pair(const py::object &x, const py::object &y);

// Element-wise arithmetic through the operands' own operators.
py::object dummyret2(const py::object &x);
py::object distance(const py::object &lat1, const py::object &long1, const py::object &lat2,
                    const py::object &long2);
py::object m_distance(const py::object &lat1, const py::object &long1, const py::object &lat2,
                      const py::object &long2);
py::object speed(const py::object &distance, const py::object &time1, const py::object &time2);
py::object cube(const py::object &x);
py::object sigmoid(const py::object &x);

// A column argument of hash_pair or date_extract: a pandas Series as given, a
// one-dimensional numpy array as given, or a list turned into a Series. Any
// other value (a scalar, a 2-D array, a DataFrame) raises TypeError or
// ValueError naming `function` and `parameter`.
py::object column_argument(const py::object &value, const char *function, const char *parameter);

}  // namespace kestro::zorvel
