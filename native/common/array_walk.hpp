// One classification of numpy dtypes into the kinds of cells the native
// kernels read, and one walk over the cells of an array of any shape,
// strides and byte order.
//
// The classification is the single place that decides whether a dtype's
// cells can be read in place and as which C++ type; the distinct counter,
// the cell texts and the coordinate range test all ask it. The walk visits
// every cell of a 0-D, 1-D or N-D array in memory order when the array is
// dense (C or Fortran) and row by row otherwise, without copying; cells in
// the other byte order are swapped as they are read.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/arrays.hpp"

namespace kestro {
namespace py = pybind11;

// --- classification -----------------------------------------------------------

enum class CellFamily : unsigned char {
    Bool,      // 1 byte, any nonzero byte is True
    Signed,    // int8/16/32/64
    Unsigned,  // uint8/16/32/64
    Float,     // float16/32/64 and long double
    Object,    // PyObject pointers
    Other,     // not read natively: complex, datetimes, texts, records, ...
};

struct CellType {
    CellFamily family = CellFamily::Other;
    py::ssize_t itemsize = 0;
    bool swapped = false;  // stored in the other byte order

    bool readable() const { return family != CellFamily::Other; }
    bool is(CellFamily f, py::ssize_t size) const { return family == f && itemsize == size; }
    bool is_long_double() const {
        return family == CellFamily::Float && itemsize == static_cast<py::ssize_t>(sizeof(long double)) &&
               itemsize != 8;
    }
};

// How the cells of `dtype` are read. Item sizes are part of the answer, so a
// read never runs past the item numpy describes.
CellType classify_dtype(const py::dtype &dtype);

// --- reading cells ------------------------------------------------------------

template <typename T>
T load_swapped(const char *p) {
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = p[sizeof(T) - 1 - i];
    }
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The cell of type T at `p`, in either byte order.
template <typename T>
T read_cell(const char *p, bool swapped) {
    return swapped ? load_swapped<T>(p) : load_cell<T>(p);
}

// A float16/32/64 cell of `type` as a double.
inline double read_float(const char *p, const CellType &type) {
    switch (type.itemsize) {
        case 2: return half_to_double(read_cell<std::uint16_t>(p, type.swapped));
        case 4: return static_cast<double>(read_cell<float>(p, type.swapped));
        default: return read_cell<double>(p, type.swapped);
    }
}

// Whether `type` is read as a double by read_number: bool, integers and
// float16/32/64 (not long double).
inline bool reads_as_number(const CellType &type) {
    return type.family == CellFamily::Bool || type.family == CellFamily::Signed ||
           type.family == CellFamily::Unsigned || (type.family == CellFamily::Float && !type.is_long_double());
}

// A cell of a type reads_as_number accepts, as a double: a bool as 0 or 1,
// an integer as static_cast gives it (rounded beyond 2**53).
inline double read_number(const char *p, const CellType &type) {
    switch (type.family) {
        case CellFamily::Bool:
            return *p ? 1.0 : 0.0;
        case CellFamily::Signed:
            switch (type.itemsize) {
                case 1: return read_cell<std::int8_t>(p, false);
                case 2: return read_cell<std::int16_t>(p, type.swapped);
                case 4: return read_cell<std::int32_t>(p, type.swapped);
                default: return static_cast<double>(read_cell<std::int64_t>(p, type.swapped));
            }
        case CellFamily::Unsigned:
            switch (type.itemsize) {
                case 1: return read_cell<std::uint8_t>(p, false);
                case 2: return read_cell<std::uint16_t>(p, type.swapped);
                case 4: return read_cell<std::uint32_t>(p, type.swapped);
                default: return static_cast<double>(read_cell<std::uint64_t>(p, type.swapped));
            }
        default:
            return read_float(p, type);
    }
}

// --- walking the cells -------------------------------------------------------

// The layout of an array, read once while the GIL is held so that loops over
// it can run without the GIL.
struct ArrayView {
    explicit ArrayView(const py::array &a);

    py::ssize_t ndim() const { return static_cast<py::ssize_t>(shape.size()); }
    // True when the cells lie back to back in C or Fortran order, so one
    // pointer walk of `size` steps from `data` visits each once.
    bool dense() const;

    const char *data;
    py::ssize_t size;
    py::ssize_t itemsize;
    std::vector<py::ssize_t> shape;
    std::vector<py::ssize_t> strides;
};

// Calls visit_run(first, count, stride) for runs of cells that lie at equal
// steps, until it returns false: one run of every cell when the array is
// dense (C or Fortran order), one run per row (last axis) otherwise. Kernels
// with a tight loop of their own (several accumulators, a vectorisable body)
// walk runs; the others walk cells (for_each_cell). The walk follows the
// array's own shape and strides, which numpy keeps within the buffer; an
// empty array is never touched.
template <typename VisitRun>
void for_each_run(const ArrayView &v, VisitRun &&visit_run) {
    if (v.size == 0) {
        return;
    }
    const py::ssize_t nd = v.ndim();
    if (nd == 0 || v.dense()) {
        visit_run(v.data, v.size, v.itemsize);
        return;
    }
    const py::ssize_t inner_n = v.shape.back();
    const py::ssize_t inner_stride = v.strides.back();
    std::vector<py::ssize_t> index(static_cast<std::size_t>(nd - 1), 0);
    const char *row = v.data;
    for (;;) {
        if (!visit_run(row, inner_n, inner_stride)) {
            return;
        }
        // Advance the outer axes like an odometer.
        py::ssize_t axis = nd - 2;
        for (; axis >= 0; --axis) {
            const std::size_t k = static_cast<std::size_t>(axis);
            if (++index[k] < v.shape[k]) {
                row += v.strides[k];
                break;
            }
            row -= v.strides[k] * (v.shape[k] - 1);
            index[k] = 0;
        }
        if (axis < 0) {
            return;
        }
    }
}

// Calls visit(cell) with the address of every cell until visit returns false:
// in memory order when the array is dense, row by row (last axis innermost)
// otherwise. `ItemSize`, when given, is the item size the caller reads (a
// constant step lets the compiler unroll the dense walk); it must equal the
// array's.
template <std::size_t ItemSize = 0, typename Visit>
void for_each_cell(const ArrayView &v, Visit &&visit) {
    for_each_run(v, [&visit](const char *first, py::ssize_t count, py::ssize_t stride) {
        if (ItemSize != 0 && stride == static_cast<py::ssize_t>(ItemSize)) {
            const char *const end = first + count * static_cast<py::ssize_t>(ItemSize);
            for (const char *cell = first; cell != end; cell += ItemSize) {
                if (!visit(cell)) {
                    return false;
                }
            }
            return true;
        }
        for (py::ssize_t j = 0; j < count; ++j) {
            if (!visit(first + j * stride)) {
                return false;
            }
        }
        return true;
    });
}

}  // namespace kestro
