// is_all_missing and NumImputer: numeric imputation with scikit-learn's
// SimpleImputer that keeps the width of the matrix. The imputer leaves out
// the columns that had no observed value at fit time; NumImputer finds them
// at fit time with is_all_missing and puts them back as columns of zeros.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "common/array/arrays.hpp"
#include "common/markers.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "common/py/sparse_storage.hpp"
#include "exportable/all_missing.hpp"
#include "exportable/exportable.hpp"
#include "exportable/step_trace.hpp"

namespace kestro::exportable {
namespace {

// --- is_all_missing ---------------------------------------------------------

// The markers of `bad_vals` that are not NaN (np.isnan false; pd.NA and the
// NaT scalars count as NaN), and how many markers were read.
struct Markers {
    py::list numbers;
    py::ssize_t count = 0;
};

Markers split_markers(const py::object &bad_vals, const py::object &isnan) {
    Markers markers;
    for (py::handle value : bad_vals) {
        ++markers.count;
        if (!is_missing_scalar(value.ptr()) && !truthy(isnan(value))) {
            markers.numbers.append(value);
        }
    }
    return markers;
}

// The markers as doubles when each is a number a double holds exactly, so
// that comparing in doubles is numpy's comparison.
bool exact_doubles(const py::list &numbers, std::vector<double> &out) {
    for (py::handle value : numbers) {
        const std::optional<double> number = exact_double(value.ptr());
        if (!number) {
            return false;
        }
        out.push_back(*number);
    }
    return true;
}

// Whether one cell is NaN or a marker, asked of numpy: np.isnan(cell), else
// np.isin(cell, numbers), read as a float as numpy.fromiter would.
class CellTest {
   public:
    CellTest(const py::object &np, const py::list &numbers)
        : isnan_(np.attr("isnan")), isin_(np.attr("isin")), numbers_(numbers) {}
    bool operator()(const py::handle &cell) const {
        if (is_missing_scalar(cell.ptr())) {
            return true;  // pd.NA and the NaT scalars are missing as NaN is
        }
        py::object hit = isnan_(cell);
        if (!truthy(hit)) {
            hit = isin_(cell, numbers_);
        }
        return py::float_(hit).cast<double>() != 0.0;
    }

   private:
    py::object isnan_;
    py::object isin_;
    py::list numbers_;
};

// Every cell NaN or a marker, one cell at a time through numpy, reading the
// whole column (as a generator consumed by numpy.fromiter would).
bool all_cells_missing_by_cell(const py::object &x, const CellTest &test) {
    bool all = true;
    for (py::handle cell : x) {
        all = test(cell) && all;
    }
    return all;
}

// Whether every cell is NaN or a number marker, read natively from a numeric
// array's memory or an object array's cells (numbers compared as doubles,
// other cells asked of numpy one at a time); declines for other columns
// (an array whose buffer is not to be read included, may_read_buffer: a
// masked array's cells are not its buffer's) and for markers a double does
// not hold exactly.
std::optional<bool> try_scan_natively(const py::object &x, const py::list &numbers, const CellTest &test) {
    std::vector<double> doubles;
    if (general_paths_forced() || !may_read_buffer(x) || !exact_doubles(numbers, doubles)) {
        return std::nullopt;
    }
    // Cells in the other byte order are read through one copy in this
    // machine's order.
    const py::object column = in_native_byte_order(x);
    if (const auto cells = numeric_cells(column)) {
        return all_cells_missing(*cells, doubles);
    }
    if (const auto cells = object_column(column)) {
        return all_object_cells_missing(*cells, doubles, [&](PyObject *cell) { return test(py::handle(cell)); });
    }
    return std::nullopt;
}

py::object dense_all_missing(const py::object &x, const py::object &bad_vals) {
    const py::object np = ns("np");
    const py::object isnan = np.attr("isnan");
    py::object markers_given = bad_vals;
    Markers markers;
    try {
        markers = split_markers(markers_given, isnan);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        // A single marker (or one np.isnan refuses) is retried as a list of one.
        py::list wrapped;
        wrapped.append(bad_vals);
        markers_given = wrapped;
        markers = split_markers(markers_given, isnan);
    }
    const py::ssize_t numbers = py::len(markers.numbers);
    // At most one NaN marker. The count of markers read is used, so that any
    // iterable of markers works, not only those with a length.
    if (assertions_enabled() && markers.count > numbers + 1) {
        raise_assertion();
    }
    if (markers.count == numbers) {
        // No NaN marker: NaN cells never match, and neither do pd.NA and NaT
        // cells, which np.isin cannot compare; it gets the column as it reads
        // it (np.asarray), with NaN in their place.
        py::object cells = np.attr("asarray")(x);
        if (auto nan_copy = missing_as_nan(cells, MissingAsNaN::kMissingScalars)) {
            cells = std::move(*nan_copy);
        }
        return np.attr("isin")(cells, markers.numbers).attr("all")();
    }
    // A NaN marker: NaN cells match as well.
    const CellTest test(np, markers.numbers);
    if (const auto scanned = try_scan_natively(x, markers.numbers, test)) {
        return np.attr("bool_")(*scanned);
    }
    return np.attr("bool_")(all_cells_missing_by_cell(x, test));
}

// The zero of `dtype` (a sparse matrix's implicit cell), as a column of one.
py::object zero_cell(const py::object &dtype) {
    return ns("np").attr("zeros")(1, py::arg("dtype") = dtype);
}

// The stored values of a sparse column, one per row that stores a value (the
// duplicates of a row summed, as scipy reads them): a csr or csc column in
// canonical storage holds each row at most once, so its stored values are
// read in place, without a copy or a sort; any other column goes through one
// coordinate copy whose duplicates are summed.
py::object stored_values_by_row(const py::object &x) {
    const std::string format = py::str(x.attr("format"));
    if ((format == "csr" || format == "csc") && canonical_storage(x)) {
        // The stored values are the first nnz of `data` (indptr's last bound).
        const py::slice stored{py::none(), py::object(x.attr("nnz")), py::none()};
        return x.attr("data")[stored];
    }
    py::object cells = x.attr("tocoo")(py::arg("copy") = true);
    cells.attr("sum_duplicates")();
    return cells.attr("data");
}

// Whether a sparse column (one column, or one dimension) is all missing: each
// of its rows holds a marker, the stored values and, where a row stores
// nothing, its zero. Read as the dense column is: the stored values and that
// zero go through the dense test.
py::object sparse_all_missing(const py::object &x, const py::object &bad_vals) {
    const py::tuple shape = x.attr("shape");
    if (shape.size() == 2 && !compares(shape[1], py::int_(1), Py_EQ)) {
        raise_dense_array_expected("is_all_missing");  // a matrix is read cell by cell
    }
    const py::object values = stored_values_by_row(x);
    const py::ssize_t rows = sized_index(shape[0], PyExc_OverflowError);
    const py::ssize_t stored = static_cast<py::ssize_t>(py::len(values));
    bool all = truthy(dense_all_missing(values, bad_vals));
    if (all && stored < rows) {
        all = truthy(dense_all_missing(zero_cell(x.attr("dtype")), bad_vals));
    }
    return ns("np").attr("bool_")(all);
}

py::object is_all_missing(const py::object &x, const py::object &bad_vals) {
    accept_input(x, "is_all_missing", SparseInput::kRead, FrameInput::kTaken);
    if (is_scipy_sparse(x)) {
        return sparse_all_missing(x, bad_vals);
    }
    return dense_all_missing(x, bad_vals);
}

// --- NumImputer -------------------------------------------------------------

void init(const py::object &self, const py::object &strategy, const py::object &missing_values,
          const py::object &activate_flag) {
    self.attr("strategy") = strategy;
    self.attr("missing_values") = missing_values;
    self.attr("activate_flag") = activate_flag;
    self.attr("imputer") = new_simple_imputer(strategy, missing_values);
}

// The positions of X's columns that is_all_missing finds all missing. A
// sparse matrix, in any format, is read column by column from one compressed
// column copy: a column whose rows all store a value, or whose zero is a
// marker, is all missing when its stored values are.
py::list all_missing_columns(const py::object &X, const py::object &markers) {
    py::list bad_columns;
    const py::object is_missing = ns("is_all_missing");
    if (is_scipy_sparse(X)) {
        py::object by_column = X.attr("tocsc")(py::arg("copy") = true);
        by_column.attr("sum_duplicates")();
        const py::object data = by_column.attr("data");
        // The column bounds as int64, walked here: only the columns that may
        // be all missing reach is_all_missing (none of a one-hot matrix's
        // when its zero is no marker).
        using Bounds = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
        const auto bounds = Bounds::ensure(by_column.attr("indptr"));
        if (!bounds || bounds.ndim() != 1 || bounds.shape(0) < 1) {
            throw py::value_error("NumImputer.fit: unreadable column bounds of a sparse matrix");
        }
        const std::int64_t rows = sized_index(X.attr("shape")[py::int_(0)], PyExc_OverflowError);
        const bool zero_missing = truthy(is_missing(zero_cell(X.attr("dtype")), markers));
        const auto bound = bounds.unchecked<1>();
        for (py::ssize_t c = 0; c + 1 < bounds.shape(0); ++c) {
            const std::int64_t start = bound(c);
            const std::int64_t end = bound(c + 1);
            if (end - start != rows && !zero_missing) {
                continue;
            }
            const py::slice stored{py::int_(start), py::int_(end), py::none()};
            if (truthy(is_missing(data[stored], markers))) {
                bad_columns.append(py::int_(c));
            }
        }
        return bad_columns;
    }
    const py::ssize_t columns = sized_index(X.attr("shape")[py::int_(1)], PyExc_OverflowError);
    const py::object all = py::slice(py::none(), py::none(), py::none());
    for (py::ssize_t c = 0; c < columns; ++c) {
        py::object column = X[py::make_tuple(all, py::int_(c))];
        if (truthy(is_missing(column, markers))) {
            bad_columns.append(py::int_(c));
        }
    }
    return bad_columns;
}

py::object fit(const py::object &self, const py::object &X, const py::object &y) {
    check_input(X);
    // The constant strategy hands X straight to scikit-learn's imputer; the
    // others first find its all-missing columns by position, in every sparse
    // format: a frame is refused, before the trace.
    const bool active = truthy(self.attr("activate_flag"));
    const bool by_position = active && !is_constant_strategy(self.attr("strategy"));
    if (by_position) {
        accept_input(X, "NumImputer.fit", SparseInput::kRead, FrameInput::kRefused);
    }
    StepTrace trace("NumImputer", "fit", X);
    if (active) {
        // X is read (its columns scanned, the imputer fitted) through one copy
        // in this machine's byte order when it is stored in the other: the
        // step is fitted as on the native-order matrix. The imputer takes (or
        // refuses) it with its own message.
        const py::object cells = in_native_byte_order(X);
        if (by_position) {
            self.attr("bad_columns") = all_missing_columns(cells, self.attr("missing_values"));
        }
        py::object imputer = new_simple_imputer(self.attr("strategy"), self.attr("missing_values"));
        self.attr("imputer") = imputer;
        imputer.attr("fit")(for_estimator(cells), y);
    }
    trace.end(X);
    return self;
}

// The sparse matrix Y with a column of zeros inserted before each of Y's
// column positions `positions` (ascending, as np.insert takes them along
// axis 1), in Y's own format and class.
py::object insert_zero_columns(const py::object &Y, const py::list &positions) {
    const py::object by_column = Y.attr("tocsc")();
    const py::object rows = Y.attr("shape")[py::int_(0)];
    const py::object zeros = py::type::of(by_column)(py::make_tuple(rows, 1),
                                                     py::arg("dtype") = Y.attr("dtype"));
    const py::object all = py::slice(py::none(), py::none(), py::none());
    py::list blocks;
    py::object from = py::int_(0);
    for (py::handle position : positions) {
        if (compares(position, from, Py_GT)) {
            blocks.append(by_column[py::make_tuple(all, py::slice(from, position, py::none()))]);
        }
        blocks.append(zeros);
        from = py::reinterpret_borrow<py::object>(position);
    }
    blocks.append(by_column[py::make_tuple(all, py::slice(from, py::none(), py::none()))]);
    return import_from("scipy.sparse", "hstack")(blocks, py::arg("format") = Y.attr("format"));
}

// The imputed matrix with a column of zeros back at the place of each column
// the imputer left out.
py::object reinsert_bad_columns(const py::object &self, const py::object &Y) {
    py::list positions;
    py::ssize_t k = 0;
    for (py::handle column : self.attr("bad_columns")) {
        positions.append(column - py::int_(k));
        ++k;
    }
    if (k == 0) {
        return Y;
    }
    if (is_scipy_sparse(Y)) {
        return insert_zero_columns(Y, positions);
    }
    return ns("np").attr("insert")(Y, positions, 0, py::arg("axis") = 1);
}

std::string shape_text(const py::object &A) { return py::str(A.attr("shape")); }

py::object transform(const py::object &self, const py::object &X) {
    py::object Y = switched_transform("NumImputer", self, X, [&]() -> py::object {
        py::object imputed = self.attr("imputer").attr("transform")(
            for_estimator(X).attr("astype")(ns("np").attr("float64")));
        if (is_constant_strategy(self.attr("strategy"))) {
            return imputed;
        }
        return reinsert_bad_columns(self, imputed);
    });
    if (!compares(X.attr("shape"), Y.attr("shape"), Py_EQ)) {
        throw py::value_error("NumImputer: the imputed matrix has shape " + shape_text(Y) +
                              " where the input has shape " + shape_text(X) +
                              "; the imputer left out columns that were not all missing when it "
                              "was fitted");
    }
    return Y;
}

bool is_fitted(const py::object &self) { return wrapped_estimator_is_fitted(self, "imputer"); }

constexpr const char *kClassDoc = "\n    This is a wrapper for numerical imputer\n    ";

}  // namespace

void define_is_all_missing(py::module_ &m) {
    def_function(m, "is_all_missing", &is_all_missing, py::arg("x"), py::arg("bad_vals"));
}

void define_num_imputer(py::module_ &m) {
    // fit and transform read a scipy sparse matrix in every format, with
    // every strategy (the imputer refuses one only when 0 is the marker):
    // the tags say so to scikit-learn.
    define_step<StepInputTags::kSparse>(m, "NumImputer", kClassDoc, "__init__", &init, &fit,
                                        &transform, &is_fitted, py::arg("strategy"),
                                        py::arg("missing_values"),
                                        py::arg("activate_flag") = true);
}

}  // namespace kestro::exportable
