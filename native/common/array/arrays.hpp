// Small facts about numpy arrays that the native loops check before reading
// a buffer.
#pragma once

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kestro {
namespace py = pybind11;

// Loops over at least this many cells of a buffer, running no Python code,
// release the GIL while they run; below it the release costs more than it
// gives back.
inline constexpr py::ssize_t kReleaseGilFrom = 1 << 14;

// Holds the GIL released for its lifetime when the loop it guards visits at
// least kReleaseGilFrom cells (`cells`); below that it does nothing. The
// guarded code runs no Python code and touches no Python object. reacquire()
// takes the GIL back before the end of the scope.
class WithoutGilFrom {
   public:
    explicit WithoutGilFrom(py::ssize_t cells)
        : state_(cells >= kReleaseGilFrom ? PyEval_SaveThread() : nullptr) {}
    ~WithoutGilFrom() { reacquire(); }
    WithoutGilFrom(const WithoutGilFrom &) = delete;
    WithoutGilFrom &operator=(const WithoutGilFrom &) = delete;

    void reacquire() {
        if (state_) {
            PyThreadState *state = state_;
            state_ = nullptr;
            PyEval_RestoreThread(state);
        }
    }

   private:
    PyThreadState *state_;
};

// Whether `type` is np.memmap itself: the class numpy's module (as imported)
// names so at the time of the call. No Python object is kept between calls;
// a failed lookup answers no.
inline bool is_memmap_class(PyTypeObject *type) {
    const auto numpy = py::reinterpret_steal<py::object>(PyImport_GetModule(py::str("numpy").ptr()));
    const auto memmap =
        numpy ? py::reinterpret_steal<py::object>(PyObject_GetAttrString(numpy.ptr(), "memmap")) : py::object();
    if (!memmap) {
        PyErr_Clear();
        return false;
    }
    return memmap.ptr() == reinterpret_cast<PyObject *>(type);
}

// Whether a fast path may read `value` through its buffer, as the plain
// array it holds. Yes for a numpy.ndarray itself and for an np.memmap (what
// np.load(path, mmap_mode=...) returns): a memmap is an ndarray over a mapped
// file's pages and overrides nothing a kernel reads (its cells, indexing,
// sorting, counting and comparisons are ndarray's), so it gets the ndarray's
// answer at the ndarray's speed, read-only ones included (a gate never
// writes into a caller's array). No for every other subclass, a subclass of
// np.memmap included: a masked array, a matrix or a caller's own class may
// index, sort and count in its own way, which a kernel reading the buffer
// would bypass, so it takes the general path. np.memmap is looked up only
// for a direct subclass of ndarray.
inline bool may_read_buffer(const py::handle &value) {
    PyTypeObject *const type = Py_TYPE(value.ptr());
    PyTypeObject *const ndarray = py::detail::npy_api::get().PyArray_Type_;
    if (type == ndarray) {
        return true;
    }
    return type->tp_base == ndarray && is_memmap_class(type);
}

// `made`, a new array a step built from a caller's array (numpy's astype or
// copy of it) to hand back, as the caller gets it. numpy keeps the class
// np.memmap on such a copy although it maps no file, where its ufuncs and
// fancy indexing hand back an ndarray: a memmap stands for a view of a file.
// A copy owning its cells as an np.memmap comes back as the ndarray view of
// it, the type the same step gives on an ndarray; everything else (a view
// of the caller's file, another subclass) comes back as it is.
inline py::object without_memmap_class(py::object made) {
    if (!py::isinstance<py::array>(made) || !is_memmap_class(Py_TYPE(made.ptr())) ||
        !py::reinterpret_borrow<py::array>(made).owndata()) {
        return made;
    }
    PyTypeObject *const ndarray = py::detail::npy_api::get().PyArray_Type_;
    return made.attr("view")(py::handle(reinterpret_cast<PyObject *>(ndarray)));
}

// Whether the dtype's cells are stored in this machine's byte order (or have
// no byte order, like bool, bytes and objects), so they can be read directly.
inline bool has_native_byte_order(const py::dtype &dtype) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    constexpr char native = '>';
#else
    constexpr char native = '<';
#endif
    const char order = dtype.byteorder();
    return order == '=' || order == '|' || order == native;
}

// `dtype` in this machine's byte order: itself when its cells are stored so
// (or have no byte order), else its twin (">f8" gives "<f8" on a
// little-endian machine), which holds the same values.
inline py::dtype in_native_order(const py::dtype &dtype) {
    if (has_native_byte_order(dtype)) {
        return dtype;
    }
    return dtype.attr("newbyteorder")("=");
}

// `values` with its cells in this machine's byte order: the array itself
// when they are (or have no byte order), else one copy numpy converts (astype
// to the same dtype in native order), so that the native kernels read it as
// they read a native array and numpy's own answers on it (np.unique's values,
// ...) are those it gives on the same values in native order. Anything but an
// array comes back as it is; the caller's array is never written.
inline py::object in_native_byte_order(py::object values) {
    if (!py::isinstance<py::array>(values)) {
        return values;
    }
    const py::dtype dtype = py::reinterpret_borrow<py::array>(values).dtype();
    if (has_native_byte_order(dtype)) {
        return values;
    }
    return without_memmap_class(values.attr("astype")(in_native_order(dtype)));
}

// The cell of type T at `p`; cells of strided or packed arrays may be unaligned.
template <typename T>
T load_cell(const char *p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// IEEE half precision to double; every half value is exact in a double.
inline double half_to_double(std::uint16_t bits) {
    const bool negative = bits & 0x8000;
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    double value;
    if (exponent == 0) {
        value = std::ldexp(static_cast<double>(mantissa), -24);  // zero, subnormal
    } else if (exponent == 0x1f) {
        value = mantissa ? std::nan("") : HUGE_VAL;
    } else {
        value = std::ldexp(static_cast<double>(mantissa + 1024), exponent - 25);
    }
    return negative ? -value : value;
}

}  // namespace kestro
