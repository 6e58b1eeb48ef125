#include "tolvane/labeler_one_array.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/number_cells.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "common/py/namespace.hpp"
#include "common/py/native_identity.hpp"
#include "tolvane/label_codes.hpp"

namespace kestro::tolvane {
namespace {

// The positions held by an exact list of exact ints, as flags over `n`
// columns; nothing for any other container, whose `in` may differ.
std::optional<std::vector<char>> position_flags(const py::object &positions, py::ssize_t n) {
    if (!PyList_CheckExact(positions.ptr())) {
        return std::nullopt;
    }
    std::vector<char> flags(static_cast<std::size_t>(n), 0);
    for (py::handle item : py::reinterpret_borrow<py::list>(positions)) {
        if (!PyLong_CheckExact(item.ptr())) {
            return std::nullopt;
        }
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
        if (!overflow && value >= 0 && value < n) {
            flags[static_cast<std::size_t>(value)] = 1;
        }
    }
    return flags;
}

// One output column: the cells of the input column it reads, and its labels
// (none: the cells are floats taken as they are).
struct Planned {
    py::ssize_t colid = 0;
    ObjectColumnView cells;
    std::optional<PlainLabels> labels;
};

// A cast cell as the float64 cast reads it: an exact float as it is, pd.NA
// as NaN; false for anything else, which needs the cast itself.
bool read_float_cell(NumberCellReader &reader, PyObject *cell, double &value) {
    if (!cell) {
        return false;
    }
    const NumberCell number = reader.read(cell);
    if (number.kind == NumberCellKind::kFloat) {
        value = number.real;
        return true;
    }
    if (number.kind == NumberCellKind::kPandasNA) {
        value = std::nan("");
        return true;
    }
    return false;
}

// Writes the planned columns, `rows` cells each, into `out` (rows x planned,
// C order). False, with nothing of Python's changed, as soon as a label cell
// is not a plain value or a cast cell not one read_float_cell reads.
template <typename T>
bool fill_columns(py::ssize_t rows, std::vector<Planned> &plan, T *out) {
    const std::size_t width = plan.size();
    NumberCellReader reader;
    for (py::ssize_t i = 0; i < rows; ++i) {
        T *target = out + static_cast<std::size_t>(i) * width;
        for (std::size_t k = 0; k < width; ++k) {
            PyObject *cell = plan[k].cells.peek(i);
            if (plan[k].labels) {
                const std::int64_t *label = plan[k].labels->find(cell);
                if (!label) {
                    return false;
                }
                target[k] = static_cast<T>(*label);
            } else {
                double value = 0.0;
                if (!read_float_cell(reader, cell, value)) {
                    return false;
                }
                target[k] = static_cast<T>(value);
            }
        }
    }
    return true;
}

// Whether the instance and its fitted state are of the kinds the fast path
// reads: labels by the class's own get_labels, exact lists of positions, an
// exact dict of label maps keyed by exact ints, col_dtypes a list or tuple.
bool readable_state(const py::object &self, const FittedColumns &fitted,
                    const py::object &label_maps) {
    if (!uses_native_method(self, "get_labels", kThisModule, "StringLabeler.get_labels") ||
        !PyDict_CheckExact(label_maps.ptr()) ||
        !(PyList_CheckExact(fitted.col_dtypes.ptr()) || PyTuple_CheckExact(fitted.col_dtypes.ptr()))) {
        return false;
    }
    for (auto item : py::reinterpret_borrow<py::dict>(label_maps)) {
        if (!PyLong_CheckExact(item.first.ptr())) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<py::object> try_one_array_transform(const py::object &self, const py::object &X,
                                                  py::ssize_t n, const FittedColumns &fitted,
                                                  DeclaredCasts &casts,
                                                  std::vector<ColumnRole> &roles) {
    if (general_paths_forced() || !may_read_buffer(X)) {
        return std::nullopt;
    }
    if (const auto matrix = object_matrix(X); !matrix || matrix->columns != n) {
        return std::nullopt;
    }
    // Read only where a column holds labels on the general path: without it
    // the gate declines, and that path raises or answers.
    py::object label_maps = py::getattr(self, "label_maps_", py::none());
    const auto is_categorical = position_flags(fitted.categorical, n);
    const auto is_datetime = position_flags(fitted.datetimes, n);
    const auto is_string = position_flags(fitted.strings, n);
    if (!is_categorical || !is_datetime || !is_string || !readable_state(self, fitted, label_maps)) {
        return std::nullopt;
    }
    std::vector<Planned> plan;
    bool any_float = false;
    roles.assign(static_cast<std::size_t>(n), ColumnRole::Cast);
    for (py::ssize_t colid = 0; colid < n; ++colid) {
        const auto c = static_cast<std::size_t>(colid);
        Planned planned;
        planned.colid = colid;
        if ((*is_categorical)[c]) {
            const py::object map = dict_item(label_maps, py::int_(colid));
            if (!map.ptr() || !PyDict_CheckExact(map.ptr())) {
                return std::nullopt;
            }
            planned.labels = PlainLabels::of(py::reinterpret_borrow<py::dict>(map), -1);
            if (!planned.labels) {
                return std::nullopt;
            }
            roles[c] = ColumnRole::Categorical;
        } else if ((*is_datetime)[c]) {
            return std::nullopt;
        } else if ((*is_string)[c]) {
            roles[c] = ColumnRole::OtherString;
            continue;
        } else {
            // An entry that does not read leaves its error to the general
            // path, which raises the errors in column order.
            const DeclaredCast *cast = casts.peek(colid);
            if (!cast || !cast->float64) {
                return std::nullopt;
            }
            any_float = true;
        }
        plan.push_back(std::move(planned));
    }
    if (plan.empty()) {
        return std::nullopt;
    }
    // X's layout is read after the last call that may run Python code (the
    // instance's attributes, the declared dtypes), which could reshape it.
    const auto matrix = object_matrix(X);
    if (!matrix || matrix->columns != n) {
        return std::nullopt;
    }
    for (Planned &planned : plan) {
        planned.cells = matrix->column(planned.colid);
    }
    const py::ssize_t rows = matrix->rows;
    const py::ssize_t width = static_cast<py::ssize_t>(plan.size());
    if (any_float) {
        py::array_t<double> out({rows, width});
        if (!fill_columns(rows, plan, out.mutable_data())) {
            return std::nullopt;
        }
        return py::object(std::move(out));
    }
    py::array_t<std::int64_t> out({rows, width});
    if (!fill_columns(rows, plan, out.mutable_data())) {
        return std::nullopt;
    }
    return py::object(std::move(out));
}

}  // namespace kestro::tolvane
