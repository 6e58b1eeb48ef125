// FCplus semantic detectors: the band test over the values of a column under
// a list of unit factors, and the height, weight, age, sex and timestamp
// detectors built on it.
//
// The band test runs natively over bool, integer and float64 columns when the
// statistics and factors are Python numbers; other columns (object, float32,
// ...) are scanned element by element with Python's own arithmetic, so the
// errors for text cells are Python's. An element fails when it is NaN, when it
// lies more than num_stds deviations from the mean, or outside [min, max]; a
// column passes under a factor when it has at least one element and none
// fails.
#include "quendry/column_support.hpp"
#include "quendry/fcplus_tests.hpp"

#include "common/array/array_walk.hpp"
#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/general_paths.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace kestro::quendry {
namespace {

std::optional<double> plain_number(const py::handle &value) {
    if (PyFloat_Check(value.ptr())) {
        return PyFloat_AS_DOUBLE(value.ptr());
    }
    if (PyLong_Check(value.ptr())) {
        const double result = PyLong_AsDouble(value.ptr());
        if (result == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        return result;
    }
    return std::nullopt;
}

struct Band {
    py::object mean, spread, min, max;  // spread = num_stds * std_value
};

// One element under Python's arithmetic: k * element against the band.
bool passes(const py::object &factor, const py::object &element, const Band &band) {
    // pd.NA and the NaT scalars fail as NaN does; pd.NA's own comparisons
    // have no truth value.
    if (is_missing_scalar(element.ptr())) {
        return false;
    }
    py::object scaled = factor * element;
    // NaN: the expression scaled != scaled, whose truth is asked (compares
    // would answer for an object and itself without asking it).
    if (truthy(compare(scaled, scaled, Py_NE))) {
        return false;
    }
    const py::object distance = checked(PyNumber_Absolute((scaled - band.mean).ptr()));
    return !(compares(distance, band.spread, Py_GT) || compares(scaled, band.max, Py_GT) ||
             compares(scaled, band.min, Py_LT));
}

// Whether every element passes (and there is at least one), element by
// element through indexing.
bool scan_elements(const py::object &values, const py::object &factor, const Band &band) {
    const py::tuple shape = values.attr("shape");
    if (shape.size() == 0) {
        throw py::index_error("tuple index out of range");
    }
    const py::ssize_t rows = sized_index(py::int_(shape[0]), PyExc_OverflowError);
    if (shape.size() == 1) {
        for (py::ssize_t i = 0; i < rows; ++i) {
            if (!passes(factor, values[py::int_(i)], band)) {
                return false;
            }
        }
        return rows > 0;
    }
    const py::ssize_t columns = sized_index(py::int_(shape[1]), PyExc_OverflowError);
    for (py::ssize_t i = 0; i < rows; ++i) {
        for (py::ssize_t j = 0; j < columns; ++j) {
            if (!passes(factor, values[py::make_tuple(i, j)], band)) {
                return false;
            }
        }
    }
    return rows > 0 && columns > 0;
}

// The same scan over the memory of a bool, integer or float64 array of one or
// two dimensions (whose buffer may be read, may_read_buffer) in either byte
// order; declines when the array or the band is not of that kind.
std::optional<bool> try_band_test_natively(const py::object &values, const py::object &factor, const Band &band) {
    if (general_paths_forced() || !may_read_buffer(values)) {
        return std::nullopt;
    }
    const auto matrix = typed_matrix(values, OneDimensional::kAsColumn);
    if (!matrix) {
        return std::nullopt;
    }
    const CellType type = matrix->type;
    const bool readable = type.family == CellFamily::Bool || type.family == CellFamily::Signed ||
                          type.family == CellFamily::Unsigned || type.is(CellFamily::Float, 8);
    const auto k = plain_number(factor);
    const auto mean = plain_number(band.mean);
    const auto spread = plain_number(band.spread);
    const auto lo = plain_number(band.min);
    const auto hi = plain_number(band.max);
    if (!readable || !k || !mean || !spread || !lo || !hi) {
        return std::nullopt;
    }
    const auto value_at = [&type](const char *p) { return read_number(p, type); };
    const py::ssize_t rows = matrix->rows;
    const py::ssize_t columns = matrix->columns;
    for (py::ssize_t i = 0; i < rows; ++i) {
        for (py::ssize_t j = 0; j < columns; ++j) {
            const double scaled = *k * value_at(matrix->cell(i, j));
            if (std::isnan(scaled) || std::fabs(scaled - *mean) > *spread || scaled > *hi || scaled < *lo) {
                return false;
            }
        }
    }
    return rows > 0 && columns > 0;
}

// The cell at row 0, column 0 of dfc.values is text.
bool first_cell_text(const py::object &dfc) {
    py::object cell = dfc.attr("values")[py::make_tuple(0, 0)];
    return PyUnicode_Check(cell.ptr());
}

py::object band_test(const py::object &dfc, py::object mean, py::object std_value, py::object lo,
                     py::object hi, py::object num_stds, py::list factors) {
    return fcplus("check_statistics")(dfc, mean, std_value, lo, hi, num_stds, factors);
}

// The band test of a column of numbers in the detector's own unit (factor 1)
// or in a second unit converted by `conversion`, within 3 deviations; a column
// whose first cell is text is refused.
py::object unit_band_test(const py::object &dfc, py::object mean, py::object std_value, py::object lo,
                          py::object hi, double conversion) {
    if (first_cell_text(dfc)) {
        return py::bool_(false);
    }
    py::list factors;
    factors.append(1);
    factors.append(conversion);
    return band_test(dfc, std::move(mean), std::move(std_value), std::move(lo), std::move(hi),
                     py::int_(3), factors);
}

bool lower_equals(const py::handle &text, const char *literal) {
    return equals_text(text.attr("lower")(), literal);
}

}  // namespace

py::object check_statistics(const py::object &dfc, const py::object &mean_value,
                            const py::object &std_value, const py::object &min_value,
                            const py::object &max_value, const py::object &num_stds,
                            const py::object &unit_factors_list) {
    accept_input(dfc, "FCplus.check_statistics", SparseInput::kRefused, FrameInput::kTaken);
    const py::object values = dfc.attr("values");
    const Band band{mean_value, num_stds * std_value, min_value, max_value};
    for (py::handle factor_handle : unit_factors_list) {
        const py::object factor = py::reinterpret_borrow<py::object>(factor_handle);
        const std::optional<bool> native = try_band_test_natively(values, factor, band);
        if (native ? *native : scan_elements(values, factor, band)) {
            return py::bool_(true);
        }
    }
    return py::bool_(false);
}

py::object is_column_height(const py::object &dfc) {
    accept_input(dfc, "FCplus.is_column_height", SparseInput::kRefused, FrameInput::kTaken);
    // Inches, or centimetres converted to inches.
    return unit_band_test(dfc, py::float_(66.4), py::float_(3.9250000000000003), py::float_(21.49),
                          py::float_(107.08), 1 / 2.54);
}

py::object is_column_weight(const py::object &dfc) {
    accept_input(dfc, "FCplus.is_column_weight", SparseInput::kRefused, FrameInput::kTaken);
    // Pounds, or kilograms converted to pounds.
    return unit_band_test(dfc, py::float_(177.9), py::float_(40.9), py::int_(102), py::int_(300),
                          1 / 0.453592);
}

py::object is_column_age(const py::object &dfc, const py::object &missing_values_reference_list) {
    accept_input(dfc, "FCplus.is_column_age", SparseInput::kRefused, FrameInput::kTaken);
    const py::object markers = resolve_markers(missing_values_reference_list);
    const auto [found, dtype_str] = whatis_pair(dfc.attr("values")[py::int_(0)], markers);
    if (first_cell_text(dfc) || !equals_text(dtype_str, "int_num")) {
        return py::bool_(false);
    }
    py::list factors;
    factors.append(1);
    return band_test(dfc, py::int_(40), py::int_(20), py::int_(0), py::int_(100), py::int_(2), factors);
}

py::object is_column_sex(const py::object &dfc) {
    accept_input(dfc, "FCplus.is_column_sex", SparseInput::kRefused, FrameInput::kTaken);
    py::object first = dfc.attr("values")[py::make_tuple(0, 0)];
    if (!PyUnicode_Check(first.ptr())) {
        return py::bool_(false);
    }
    // The first column by position; its distinct values without the nulls.
    const py::slice all{py::none(), py::none(), py::none()};
    py::object distinct = dfc.attr("iloc")[py::make_tuple(all, 0)].attr("unique")();
    const py::object isnull = checknull();
    std::vector<py::object> labels;
    for (py::handle value : distinct) {
        if (is_null_cell(value.ptr(), isnull)) {
            continue;
        }
        if (labels.size() == 2) {
            return py::bool_(false);
        }
        labels.push_back(py::reinterpret_borrow<py::object>(value));
    }
    if (labels.size() != 2 || !PyUnicode_Check(labels[0].ptr()) || !PyUnicode_Check(labels[1].ptr())) {
        return py::bool_(false);
    }
    const py::object &a = labels[0];
    const py::object &b = labels[1];
    const bool answer = (lower_equals(a, "male") && lower_equals(b, "female")) ||
                        (lower_equals(b, "male") && lower_equals(a, "female")) ||
                        (lower_equals(a, "m") && lower_equals(b, "f")) ||
                        (lower_equals(b, "m") && lower_equals(a, "f"));
    return py::bool_(answer);
}

py::object is_column_timestamp(const py::object &series) {
    accept_input(series, "FCplus.is_column_timestamp", SparseInput::kRefused, FrameInput::kTaken);
    py::object values = series.attr("values");
    const py::ssize_t dimensions = clamped_index(py::int_(values.attr("ndim")));
    py::object column = series;
    if (dimensions == 2) {
        const py::tuple shape = values.attr("shape");
        const py::ssize_t rows = clamped_index(py::int_(shape[0]));
        const py::ssize_t columns = clamped_index(py::int_(shape[1]));
        if (rows > 0 && columns > 0 && first_cell_text(series)) {
            return py::bool_(false);
        }
        // A one-column frame answers for its column.
        if (py::hasattr(series, "iloc") && columns == 1) {
            const py::slice all{py::none(), py::none(), py::none()};
            column = series.attr("iloc")[py::make_tuple(all, 0)];
        }
    } else if (dimensions == 1 && PyObject_Length(values.ptr()) > 0) {
        py::object cell = values[py::int_(0)];
        if (PyUnicode_Check(cell.ptr())) {
            return py::bool_(false);
        }
    }
    // Any datetime64 or timedelta64 unit, time zones included.
    constexpr const char *kDtypeTests = "pandas.core.dtypes.common";
    py::object answer = import_from(kDtypeTests, "is_datetime64_any_dtype")(column) |
                        import_from(kDtypeTests, "is_timedelta64_dtype")(column);
    return py::bool_(truthy(answer));
}

}  // namespace kestro::quendry
