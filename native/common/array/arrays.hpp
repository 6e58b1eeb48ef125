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

// Whether `value` is a numpy.ndarray itself, no subclass: a subclass (a
// masked array, a matrix, a caller's own) may index, sort and count in its
// own way, which a native kernel reading the buffer would bypass.
inline bool is_exact_ndarray(const py::handle &value) {
    return Py_TYPE(value.ptr()) == py::detail::npy_api::get().PyArray_Type_;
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
