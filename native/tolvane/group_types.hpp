// The names the keyed kernels and their callers share: which statistic a
// reduction keeps, and the keys with a value for each that the kernels give.
#pragma once

#include <pybind11/numpy.h>

namespace kestro::tolvane {
namespace py = pybind11;

enum class Reduction { Mean, Std, Median, Min, Max };

// Keys and the value of each, position by position, as new arrays.
struct KeyedValues {
    py::array keys;
    py::array values;
};

}  // namespace kestro::tolvane
