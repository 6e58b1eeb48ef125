// Whether pandas converts a column to datetimes, and whether the converted
// column is in order.
#include "common/data_utils.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/pyclass.hpp"
#include "quendry/quendry.hpp"

namespace kestro::quendry {
namespace {

// Runs `test`; an ordinary exception (not an interrupt) answers False.
template <typename Test>
py::object false_on_exception(Test &&test) {
    try {
        return test();
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return py::bool_(false);
    }
}

// A scipy sparse array of one dimension is a column whose dense form pandas
// converts (numbers as epochs) but which pandas cannot read itself: refused
// ("pass X.toarray()"), not answered False. A sparse matrix, two-dimensional
// as scipy keeps it, is no column pandas converts, as a dense matrix is not:
// False, as for it.
void refuse_sparse_vector(const py::object &column, const char *who) {
    accept_input(column, who, SparseInput::kRead, FrameInput::kTaken);
    if (is_scipy_sparse(column) && clamped_index(column.attr("ndim")) == 1) {
        raise_dense_array_expected(who);
    }
}

py::object numpy_is_column_datetime(const py::object &column) {
    refuse_sparse_vector(column, "numpy_is_column_datetime");
    return false_on_exception([&] {
        data_utils::to_datetime_quietly(ns("pd"), column);
        return py::object(py::bool_(true));
    });
}

py::object numpy_is_column_monotonic_increasing(const py::object &column) {
    refuse_sparse_vector(column, "numpy_is_column_monotonic_increasing");
    return false_on_exception([&] {
        return py::object(data_utils::to_datetime_quietly(ns("pd"), column).attr("is_monotonic_increasing"));
    });
}

py::object numpy_is_column_monotonic_decreasing(const py::object &column) {
    refuse_sparse_vector(column, "numpy_is_column_monotonic_decreasing");
    return false_on_exception([&] {
        return py::object(data_utils::to_datetime_quietly(ns("pd"), column).attr("is_monotonic_decreasing"));
    });
}

}  // namespace

void define_numpy_is_column_monotonic_increasing(py::module_ &m) {
    def_function(m, "numpy_is_column_monotonic_increasing", &numpy_is_column_monotonic_increasing,
                 py::arg("column"));
}
void define_numpy_is_column_monotonic_decreasing(py::module_ &m) {
    def_function(m, "numpy_is_column_monotonic_decreasing", &numpy_is_column_monotonic_decreasing,
                 py::arg("column"));
}
void define_numpy_is_column_datetime(py::module_ &m) {
    def_function(m, "numpy_is_column_datetime", &numpy_is_column_datetime, py::arg("column"));
}

}  // namespace kestro::quendry
