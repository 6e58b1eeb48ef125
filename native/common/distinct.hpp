// Counting the distinct values of an array the way numpy.unique counts them.
//
// len(numpy.unique(x)) sorts a flattened copy of x; callers that only need to
// know whether the count crosses a threshold pay for the whole sort. The
// counter here walks the array's memory once, keeps the values seen in a small
// set that grows with them, and stops as soon as the caller's threshold is
// reached. Equality is numpy.unique's: every NaN is one value, -0.0 equals 0.0,
// texts compare by content.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace kestro {
namespace py = pybind11;

// `stop` value that counts every distinct value.
inline constexpr std::size_t kCountAll = std::numeric_limits<std::size_t>::max();

// The number of distinct values among all elements of `values` (any shape, any
// strides), at most `stop`: counting ends once `stop` distinct values have been
// seen, so a result equal to `stop` means "stop or more".
//
// Handled natively, in either byte order: bool; signed and unsigned integers
// of 1, 2, 4 and 8 bytes; float32 and float64; object arrays whose cells are
// all exact `str`; object arrays whose cells are all exact bool, int (within
// int64) and float, NaN aside, counted by value as numpy's sort orders them
// (1, 1.0 and True are one value); object arrays of NaN and pd.NA cells
// alone, one value per cell as numpy.unique counts them. For anything else
// (float16, long double, complex, datetimes, fixed-width texts, objects of
// other types, NaN or pd.NA beside numbers, None, NaT, ...) the result is
// std::nullopt and the caller decides what to do, usually ask numpy.
// The array is only read. Errors come out as py::error_already_set.
std::optional<std::size_t> count_distinct_native(const py::array &values,
                                                 std::size_t stop = kCountAll);

// What len(numpy.unique(values)) gives, capped at `stop`. `numpy` is the numpy
// module as the caller's namespace binds it: `values` is converted with its
// `asanyarray`, counted natively when that yields a plain ndarray of a handled
// dtype, and otherwise handed to its `unique`, so values numpy.unique rejects
// raise exactly its exception. pd.NA cells, which numpy cannot sort, are
// counted as NaN: numpy.unique is handed a copy holding NaN in their place.
//
// Two kinds of pandas columns are counted without the conversion, when
// `numpy` is numpy itself: a Series whose texts pyarrow stores, with no cell
// missing, from its Arrow buffers (the conversion would make a str object
// per cell); a Series, or a DataFrame of one column, of category dtype, from
// its codes (the conversion would take the category of every cell).
//
// These fast paths, and the native counts, are taken only when
// `general_paths_forced` is false: the calling module passes the state of
// its switch (general_paths_forced() of common/py/general_paths.hpp), and
// with it set every count goes through numpy.unique.
std::size_t count_distinct(const py::object &numpy, const py::handle &values, std::size_t stop,
                           bool general_paths_forced);

// The distinct values of a one-dimensional object array (any stride) whose
// cells are all exact `str`, with the number of cells holding each, as
// numpy.unique(values, return_counts=True) gives them: an object array sorted
// in code-point order and an int64 array of counts. One pass over the cells
// (hashing, comparing by content), then a sort of the distinct texts only.
// std::nullopt when the array is not a one-dimensional object array or a cell
// is not an exact str: the caller then asks numpy, whose errors (unorderable
// values) are its own. The array is only read. With `skip` (one byte per
// cell, in order), the cells whose byte is nonzero are left out, as if the
// array held only the others.
struct TextCounts {
    py::array values;
    py::array counts;
    std::int64_t cells = 0;  // the cells counted
};
std::optional<TextCounts> unique_texts_counted(const py::array &values,
                                               const unsigned char *skip = nullptr);

}  // namespace kestro
