// The numeric column functions. They work element-wise on whatever they are
// given (Python numbers, numpy arrays, pandas Series, scipy sparse arrays)
// because every operation goes through the operands' own operators, numpy's
// power or scipy's expit; results take the type those give. Operands are
// evaluated left to right, as in the Python expression each function stands
// for, so when several operations would fail the error is the one Python
// raises first.
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/module.hpp"
#include "common/py/namespace.hpp"
#include "common/py/sparse_storage.hpp"
#include "zorvel/zorvel.hpp"

namespace kestro::zorvel {
namespace {

// a ** b, as the ** operator computes it.
py::object power(const py::object &base, const py::object &exponent) {
    return checked(PyNumber_Power(base.ptr(), exponent.ptr(), Py_None));
}

// abs(value).
py::object absolute(const py::object &value) { return checked(PyNumber_Absolute(value.ptr())); }

// How a function combines its operands.
enum class Combination {
    // It adds, subtracts and divides them and takes absolute values: a scipy
    // sparse matrix or sparse array, in any format, goes through scipy's own
    // operators cell by cell.
    kSums,
    // It multiplies them or raises them to a power: a scipy sparse matrix does
    // both as matrices do (a matrix product, a matrix power), not cell by
    // cell, so it is refused; a sparse array, which works cell by cell, is
    // read as for kSums.
    kProducts,
};

// The operands a function computes with (read_operands).
template <std::size_t N>
struct Operands {
    // Each operand as it is computed with: the caller's argument, which the
    // call holds until it returns, or one of `copies`.
    std::array<py::handle, N> values;
    // The copies made of sparse operands stored non-canonically (none for
    // numbers and arrays).
    std::vector<py::object> copies;
};

// The operands of the function `who`, each checked once, left to right,
// before any is computed with, and how the function computes with them: each
// operand itself, but a scipy sparse one stored non-canonically (unsorted or
// duplicated indices) through a canonical copy of it (in_canonical_storage).
// scipy rewrites such storage in place where it computes with a matrix (its
// power and abs sum the duplicates of the matrix they are called on, and the
// arithmetic of a one-dimensional coo_array rewrites the arrays of its
// operands), and the caller's matrix is never changed. Kept out of line: the
// arithmetic of the functions calling it then stays inline, as the operations
// of a call on numbers cost no more than the checks.
template <std::size_t N>
[[gnu::noinline]] Operands<N> read_operands(const char *who, Combination combination,
                                            const std::array<const py::object *, N> &operands) {
    Operands<N> read;
    for (std::size_t i = 0; i < N; ++i) {
        const py::object &operand = *operands[i];
        accept_input(operand, who, SparseInput::kRead, FrameInput::kTaken);
        read.values[i] = operand;
        if (!is_scipy_sparse(operand)) {
            continue;
        }
        if (combination == Combination::kProducts && !is_sparse_array(operand)) {
            raise_dense_array_expected(who);
        }
        py::object stored = in_canonical_storage(operand);
        if (!stored.is(operand)) {
            read.values[i] = stored;
            read.copies.push_back(std::move(stored));
        }
    }
    return read;
}

}  // namespace

py::object dummyret2(const py::object &x) {
    // x itself comes back first, and is doubled as it is: a scalar product
    // scales a sparse matrix's stored values without rewriting its storage.
    accept_input(x, "dummyret2", SparseInput::kRead, FrameInput::kTaken);
    // 2 * x, with the integer on the left: numbers double, sequences repeat.
    return py::make_tuple(x, py::int_(2) * x);
}

py::object distance(const py::object &lat1, const py::object &long1, const py::object &lat2,
                    const py::object &long2) {
    const auto read =
        read_operands<4>("distance", Combination::kProducts, {&lat1, &long1, &lat2, &long2});
    const auto &[from_lat, from_long, to_lat, to_long] = read.values;
    // Each difference is multiplied by itself before the next is taken, as
    // Python evaluates (dlat * dlat) + (dlong * dlong).
    const py::object dlat = from_lat - to_lat;
    const py::object dlat_squared = dlat * dlat;
    const py::object dlong = from_long - to_long;
    const py::object dlong_squared = dlong * dlong;
    return power(dlat_squared + dlong_squared, py::float_(0.5));
}

py::object m_distance(const py::object &lat1, const py::object &long1, const py::object &lat2,
                      const py::object &long2) {
    const auto read =
        read_operands<4>("m_distance", Combination::kSums, {&lat1, &long1, &lat2, &long2});
    const auto &[from_lat, from_long, to_lat, to_long] = read.values;
    // abs(lat1 - lat2) + abs(long1 - long2), one step at a time.
    const py::object dlat = absolute(from_lat - to_lat);
    const py::object dlong = absolute(from_long - to_long);
    return dlat + dlong;
}

py::object speed(const py::object &distance, const py::object &time1, const py::object &time2) {
    const auto read = read_operands<3>("speed", Combination::kSums, {&distance, &time1, &time2});
    const auto &[covered, start, end] = read.values;
    // No absolute value: a later first time gives a negative speed.
    return covered / (end - start);
}

py::object cube(const py::object &x) {
    const auto read = read_operands<1>("cube", Combination::kProducts, {&x});
    return ns("np").attr("power")(read.values[0], 3);
}

py::object sigmoid(const py::object &x) {
    // scipy's expit takes no sparse input.
    accept_input(x, "sigmoid", SparseInput::kRefused, FrameInput::kTaken);
    return ns("scipy").attr("special").attr("expit")(x);
}

}  // namespace kestro::zorvel
