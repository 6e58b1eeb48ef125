/*
 * Sorts a numpy dtype into the cell family, item size and byte order the native readers use, and
 * records an array's layout for walking its cells. classify_dtype pairs each numpy type number
 * with the item sizes it accepts, and any other dtype stays in the Other family. ArrayView copies
 * the data pointer, size, shape and strides once and rejects a layout whose shape product
 * disagrees with its size. dense() then tells the walkers whether a single pointer walk covers
 * every cell.
 */
#include "common/array/array_walk.hpp"

namespace kestro {
namespace {

// numpy's type numbers (part of its C ABI, stable across versions).
constexpr int kNpyBool = 0;
constexpr int kNpyFirstInteger = 1;  // NPY_BYTE
constexpr int kNpyLastInteger = 10;  // NPY_ULONGLONG
constexpr int kNpyFloat = 11;
constexpr int kNpyDouble = 12;
constexpr int kNpyLongDouble = 13;
constexpr int kNpyObject = 17;
constexpr int kNpyHalf = 23;

bool is_swapped(const py::dtype &dtype) { return !has_native_byte_order(dtype); }

}  // namespace

CellType classify_dtype(const py::dtype &dtype) {
    const int num = dtype.num();
    const py::ssize_t itemsize = dtype.itemsize();
    CellType type;
    type.itemsize = itemsize;
    if (num == kNpyBool && itemsize == 1) {
        type.family = CellFamily::Bool;
    } else if (num >= kNpyFirstInteger && num <= kNpyLastInteger &&
               (itemsize == 1 || itemsize == 2 || itemsize == 4 || itemsize == 8)) {
        // Kind 'i' marks the signed types and the rest of this range are unsigned; a one-byte
        // integer has no byte order, so it is never marked swapped.
        type.family = dtype.kind() == 'i' ? CellFamily::Signed : CellFamily::Unsigned;
        type.swapped = itemsize > 1 && is_swapped(dtype);
    } else if ((num == kNpyHalf && itemsize == 2) || (num == kNpyFloat && itemsize == 4) ||
               (num == kNpyDouble && itemsize == 8) ||
               (num == kNpyLongDouble &&
                itemsize == static_cast<py::ssize_t>(sizeof(long double)))) {
        type.family = CellFamily::Float;
        type.swapped = is_swapped(dtype);
    } else if (num == kNpyObject && itemsize == static_cast<py::ssize_t>(sizeof(PyObject *))) {
        type.family = CellFamily::Object;
    }
    // A dtype that matches no branch keeps family Other but still reports its item size.
    return type;
}

ArrayView::ArrayView(const py::array &a)
    : data(static_cast<const char *>(a.data())), size(a.size()), itemsize(a.itemsize()) {
    py::ssize_t cells = 1;
    for (py::ssize_t axis = 0; axis < a.ndim(); ++axis) {
        shape.push_back(a.shape(axis));
        strides.push_back(a.strides(axis));
        cells *= a.shape(axis);
    }
    // numpy guarantees these; a foreign object posing as an array might not.
    if (cells != size || size < 0 || (size > 0 && data == nullptr)) {
        throw py::value_error("array layout is inconsistent: its shape does not match its size "
                              "or it has no data buffer");
    }
}

bool ArrayView::dense() const {
    const py::ssize_t nd = ndim();
    // Walks the axes from last to first for C order or first to last for Fortran order. The
    // expected stride starts at the item size and is multiplied by each extent. With shape (2,3),
    // item size 8 and strides (24,8), axis 1 must be 8 and axis 0 must be 24. Axes of length 1
    // skip the test because their stride is never stepped.
    auto dense_in_order = [&](bool c_order) {
        py::ssize_t expected = itemsize;
        for (py::ssize_t k = 0; k < nd; ++k) {
            const std::size_t axis = static_cast<std::size_t>(c_order ? nd - 1 - k : k);
            if (shape[axis] != 1 && strides[axis] != expected) {
                return false;
            }
            expected *= shape[axis];
        }
        return true;
    };
    return dense_in_order(true) || dense_in_order(false);
}

}  // namespace kestro
