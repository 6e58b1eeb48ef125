// The numeric column functions. They work element-wise on whatever they are
// given (Python numbers, numpy arrays, pandas Series, scipy sparse arrays)
// because every operation goes through the operands' own operators, numpy's
// power or scipy's expit; results take the type those give. Operands are
// evaluated left to right, as in the Python expression each function stands
// for, so when several operations would fail the error is the one Python
// raises first.
#include <initializer_list>

#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/module.hpp"
#include "zorvel/zorvel.hpp"

namespace kestro::zorvel {
namespace {

// a ** b, as the ** operator computes it.
py::object power(const py::object &base, const py::object &exponent) {
    return checked(PyNumber_Power(base.ptr(), exponent.ptr(), Py_None));
}

// abs(value).
py::object absolute(const py::object &value) { return checked(PyNumber_Absolute(value.ptr())); }

// The operands of a function that adds, subtracts and divides them: a scipy
// sparse matrix or sparse array, in any format, goes through scipy's own
// operators cell by cell.
void read_operands(const char *who, std::initializer_list<const py::object *> operands) {
    for (const py::object *operand : operands) {
        accept_input(*operand, who, SparseInput::kRead, FrameInput::kTaken);
    }
}

// The operands of a function that multiplies them or raises them to a power:
// a scipy sparse matrix does both as matrices do (a matrix product, a matrix
// power), not cell by cell, so it is refused; a sparse array, which works cell
// by cell, is read as in read_operands.
void read_multiplied_operands(const char *who, std::initializer_list<const py::object *> operands) {
    read_operands(who, operands);
    for (const py::object *operand : operands) {
        if (is_scipy_sparse(*operand) && !is_sparse_array(*operand)) {
            raise_dense_array_expected(who);
        }
    }
}

}  // namespace

py::object dummyret2(const py::object &x) {
    read_operands("dummyret2", {&x});
    // 2 * x, with the integer on the left: numbers double, sequences repeat.
    return py::make_tuple(x, py::int_(2) * x);
}

py::object distance(const py::object &lat1, const py::object &long1, const py::object &lat2,
                    const py::object &long2) {
    read_multiplied_operands("distance", {&lat1, &long1, &lat2, &long2});
    // Each difference is multiplied by itself before the next is taken, as
    // Python evaluates (dlat * dlat) + (dlong * dlong).
    const py::object dlat = lat1 - lat2;
    const py::object dlat_squared = dlat * dlat;
    const py::object dlong = long1 - long2;
    const py::object dlong_squared = dlong * dlong;
    return power(dlat_squared + dlong_squared, py::float_(0.5));
}

py::object m_distance(const py::object &lat1, const py::object &long1, const py::object &lat2,
                      const py::object &long2) {
    read_operands("m_distance", {&lat1, &long1, &lat2, &long2});
    // abs(lat1 - lat2) + abs(long1 - long2), one step at a time.
    const py::object dlat = absolute(lat1 - lat2);
    const py::object dlong = absolute(long1 - long2);
    return dlat + dlong;
}

py::object speed(const py::object &distance, const py::object &time1, const py::object &time2) {
    read_operands("speed", {&distance, &time1, &time2});
    // No absolute value: a later first time gives a negative speed.
    return distance / (time2 - time1);
}

py::object cube(const py::object &x) {
    read_multiplied_operands("cube", {&x});
    return ns("np").attr("power")(x, 3);
}

py::object sigmoid(const py::object &x) {
    // scipy's expit takes no sparse input.
    accept_input(x, "sigmoid", SparseInput::kRefused, FrameInput::kTaken);
    return ns("scipy").attr("special").attr("expit")(x);
}

}  // namespace kestro::zorvel
