// One classification of numpy dtypes into the kinds of cells the native
// kernels read, and one walk over the cells of an array of any shape,
// strides and byte order.
//
// The classification is the single place that decides whether a dtype's
// cells can be read in place and as which C++ type; the distinct counter,
// the cell texts and the coordinate range test all ask it. The walk visits
// every cell of a 0-D, 1-D or N-D array in memory order when the array is
// dense (C or Fortran) and row by row otherwise, without copying; cells in
// the other byte order are swapped as they are read. Object cells are read
// in one of two ways, borrowed or held, depending on whether Python code can
// run before the cell's last use (see "reading object cells" below).
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/array/arrays.hpp"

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

// --- reading object cells -----------------------------------------------------
//
// A cell of an object array holds a pointer that the array owns: any Python
// code that runs may store another object in the cell (through the array or
// any view of it), and the object read before is then freed unless someone
// else holds it. So object cells are read in one of two ways:
//
//   - peek_object_cell(p): the pointer stored in the cell, borrowed from the
//     array (null for an empty slot). It may be used only as long as no
//     Python code can run: testing exact types (PyUnicode_CheckExact,
//     PyFloat_CheckExact, PyLong_CheckExact), reading a float's value or a
//     str's characters, hashing or comparing exact str objects, comparing
//     pointers. Hot loops take their fast path on it and no reference.
//   - hold_object_cell(p): a strong reference to the object. A kernel takes
//     it before anything that may run Python code and keeps it up to the
//     cell's last use. Python code may run in: a cell's own __hash__,
//     __eq__, __lt__ and the other comparisons, __str__, __repr__,
//     __float__, __int__, __bool__, a __class__ property; isinstance and
//     issubclass (against an ABC or through __class__); the null test
//     (pandas' checknull); a dict or set lookup or insertion; PyObject_Str,
//     PyObject_RichCompare, PyNumber_Float, PyNumber_Long and the like; a
//     callback or any other call into Python; creating container objects
//     (lists, tuples, dicts), whose allocation may start the garbage
//     collector and so run finalizers.
//
// Once Python code has run, the cell is read again from the array when it
// is needed again: the object held is the one that was read, while the cell
// may hold another by now. Holding the first object of a cell never stands
// for the cells after it.

// The pointer in the cell at `p`, borrowed from the array; null when the slot
// is empty (a freshly allocated object array may hold such slots).
inline PyObject *peek_object_cell(const char *p) { return load_cell<PyObject *>(p); }

// Asks the memory system for the object a cell holds a few rows ahead of a
// loop over the cells: its header and the line where a short compact str's
// characters start. A prefetch reads nothing and cannot fault, so a slot
// rewritten, or an object freed, meanwhile is harmless; null asks nothing.
inline void prefetch_text_object(const PyObject *object) {
    if (const char *at = reinterpret_cast<const char *>(object)) {
        __builtin_prefetch(at);
        __builtin_prefetch(at + sizeof(PyASCIIObject));
    }
}

// The object in the cell at `p`, as a strong reference; an empty slot reads
// as None, the way numpy shows it.
inline py::object hold_object_cell(const char *p) {
    PyObject *object = load_cell<PyObject *>(p);
    return py::reinterpret_borrow<py::object>(object ? object : Py_None);
}

// Stores `value` in the object cell at `p`, which the caller may write to,
// and releases the object the cell held: after the store, so that any code
// the release runs finds the new object in place.
inline void store_object_cell(char *p, py::object value) {
    const py::object old = py::reinterpret_steal<py::object>(load_cell<PyObject *>(p));
    PyObject *stored = value.release().ptr();
    std::memcpy(p, &stored, sizeof stored);
}

// A new one-dimensional object array of `n` cells, cell k holding the
// py::object that object_at(k) returns. numpy starts a new object array
// with empty slots; a cell that object_at does not reach (it raised) stays
// empty, which the array's release skips.
template <typename ObjectAt>
py::array new_object_array(py::ssize_t n, ObjectAt &&object_at) {
    py::array out(py::dtype("O"), n);
    auto *slots = static_cast<char *>(out.mutable_data());
    for (py::ssize_t k = 0; k < n; ++k) {
        store_object_cell(slots + k * static_cast<py::ssize_t>(sizeof(PyObject *)), object_at(k));
    }
    return out;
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
