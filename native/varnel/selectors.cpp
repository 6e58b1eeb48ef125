// Feature selectors: FS1 (forced columns plus the best univariate F-test
// scores), FS2 (forced columns plus the highest feature importances of a
// model) and FS3 (drops listed positions).
//
// The score-ranked picks run natively: one stable sort of the positions by
// descending score replaces repeated arg-max scans (same result: the highest
// score first, the lowest position among equal scores). NaN ranks below every
// number but above negative infinity, which marks forced positions and stops
// the picks. FS1 zeroes NaN scores before ranking; FS2 ranks NaN importances
// last, wherever they stand.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/sparse_selection.hpp"
#include "common/py/sparse_storage.hpp"
#include "varnel/fit_support.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

py::slice all_rows() { return py::slice(py::none(), py::none(), py::none()); }

// --- constructors -------------------------------------------------------------

void set_identity(const py::object &self, const char *name) {
    self.attr("long_name") =
        py::str(name) + py::str("-") + py::str(ns("uuid").attr("uuid4")());
    self.attr("uid") = self.attr("long_name");
    self.attr("name") = py::str(name);
}

void fs1_init(const py::object &self, const py::object &cols_ids_must_keep,
              const py::object &additional_col_count_to_keep, const py::object &ptype) {
    set_identity(self, "FS1");
    self.attr("cols_ids_must_keep") = cols_ids_must_keep;
    self.attr("additional_col_count_to_keep") = additional_col_count_to_keep;
    self.attr("ptype") = ptype;
}

void fs2_init(const py::object &self, const py::object &cols_ids_must_keep,
              const py::object &additional_col_count_to_keep, const py::object &ptype,
              const py::object &eval_algo) {
    set_identity(self, "FS2");
    self.attr("cols_ids_must_keep") = cols_ids_must_keep;
    self.attr("additional_col_count_to_keep") = additional_col_count_to_keep;
    self.attr("ptype") = ptype;
    self.attr("eval_algo") = eval_algo;
}

void fs3_init(const py::object &self, const py::object &colids_to_remove) {
    self.attr("colids_to_remove") = colids_to_remove;
}

// --- number of score-ranked picks ---------------------------------------------

// The scores as float64 values (a copy; the caller's scores stay as they are).
std::vector<double> as_doubles(const py::object &scores) {
    // The constructor raises numpy's own conversion error for scores that are
    // not numbers (ensure() would clear it and leave nothing to report).
    const py::array_t<double, py::array::c_style | py::array::forcecast> array(
        ns("np").attr("ravel")(scores));
    return std::vector<double>(array.data(), array.data() + array.size());
}

// a >= 1: a itself; 0 < a < 1: that fraction of the non-forced columns,
// truncated; otherwise the number of scores above the mean of the scores,
// NaN scores left out of both.
py::object picks_wanted(const py::object &self, const py::object &X, const py::object &scores) {
    py::object a = self.attr("additional_col_count_to_keep");
    if (compares(a, py::int_(1), Py_GE)) {
        return a;
    }
    if (compares(a, py::int_(0), Py_GT) && compares(a, py::int_(1), Py_LT)) {
        py::object free_columns = py::object(X.attr("shape")[py::int_(1)]) -
                                  py::int_(py::len(self.attr("cols_ids_must_keep")));
        return builtin("int")(free_columns * a);
    }
    const std::vector<double> values = as_doubles(scores);
    double sum = 0.0;
    size_t counted = 0;
    for (double v : values) {
        if (!std::isnan(v)) {
            sum += v;
            ++counted;
        }
    }
    size_t above = 0;
    if (counted) {
        const double mean = sum / static_cast<double>(counted);
        for (double v : values) {
            above += v > mean;
        }
    }
    return py::int_(above);
}

// --- find_k_top_indices --------------------------------------------------------

// Rank of a score for the picks: NaN sits between negative infinity and
// every other number.
bool ranks_before(double a, double b) {
    const double minus_inf = -std::numeric_limits<double>::infinity();
    if (std::isnan(a)) {
        return std::isnan(b) ? false : b == minus_inf;
    }
    if (std::isnan(b)) {
        return a != minus_inf;
    }
    return a > b;
}

py::object find_k_top_indices(const py::object &self, const py::object &fs_scores) {
    py::list scores = copy_list(fs_scores);  // the caller's scores are not changed
    py::list chosen;
    self.attr("cols_to_keep_final_") = chosen;
    py::float_ minus_inf(-std::numeric_limits<double>::infinity());
    for (py::handle forced : self.attr("cols_ids_must_keep")) {
        chosen.append(forced);
        checked_status(PyObject_SetItem(scores.ptr(), forced.ptr(), minus_inf.ptr()));
    }
    py::object k = self.attr("k_");
    // range(k_) semantics: an integer is required, zero or less picks nothing,
    // and a count beyond every column, however large, picks them all.
    const py::ssize_t wanted = clamped_index(k);
    if (wanted <= 0) {
        chosen.attr("sort")();
        return py::none();
    }
    std::vector<double> values;
    values.reserve(py::len(scores));
    for (py::handle score : scores) {
        values.push_back(checked_value(PyFloat_AsDouble(score.ptr())));
    }
    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ranks_before(values[a], values[b]); });
    const double minus_infinity = -std::numeric_limits<double>::infinity();
    py::ssize_t taken = 0;
    for (size_t position : order) {
        if (taken == wanted || values[position] == minus_infinity) {
            break;
        }
        chosen.append(py::int_(position));
        ++taken;
    }
    chosen.attr("sort")();
    return py::none();
}

// --- fit ----------------------------------------------------------------------

py::object fs1_fit(const py::object &self, const py::object &X, const py::object &y) {
    const bool classification = compares(self.attr("ptype"), py::str("classification"), Py_EQ);
    py::object score_func = ns(classification ? "f_classif" : "f_regression");
    py::object selector = ns("SelectKBest")(score_func, py::arg("k") = "all");
    py::object fitted = selector.attr("fit")(for_an_estimator(X), y);
    if (!fitted.is_none()) {
        selector = fitted;
    }
    py::object scores = selector.attr("scores_");
    self.attr("k_") = picks_wanted(self, X, scores);
    py::object np = ns("np");
    if (truthy(np.attr("isnan")(scores).attr("any")())) {
        scores = np.attr("where")(np.attr("isnan")(scores), py::int_(0), scores);
    }
    self.attr("find_k_top_indices")(scores);
    return self;
}

py::object fs2_fit(const py::object &self, const py::object &X, const py::object &y) {
    py::object eval_algo = self.attr("eval_algo");
    if (truthy(ns("inspect").attr("isclass")(eval_algo))) {
        self.attr("eval_algo_") = eval_algo(py::arg("random_state") = 7);
    } else {
        self.attr("eval_algo_") = ns("copy").attr("deepcopy")(eval_algo);
    }
    py::object fitted = self.attr("eval_algo_").attr("fit")(for_an_estimator(X), y);
    if (!fitted.is_none()) {
        self.attr("eval_algo_") = fitted;
    }
    py::object importances = self.attr("eval_algo_").attr("feature_importances_");
    self.attr("k_") = picks_wanted(self, X, importances);
    self.attr("find_k_top_indices")(self.attr("eval_algo_").attr("feature_importances_"));
    py::delattr(self, "eval_algo_");
    return self;
}

py::object fs3_fit(const py::object &self, const py::object &, const py::object &) {
    return self;
}

// --- transform ----------------------------------------------------------------

// FS1.transform and FS2.transform: the columns at the kept positions (of a
// sparse X, in X's own format: select_positions). `Who`
// names the method in the message for a DataFrame, refused before the
// selection so that no failure report is printed for it.
template <const char *Who>
py::object fs_transform(const py::object &self, const py::object &X, const py::object &) {
    accept_input(X, Who, SparseInput::kHandedOnByColumn, FrameInput::kRefused);
    try {
        return select_positions(X,
                                py::make_tuple(all_rows(), self.attr("cols_to_keep_final_")));
    } catch (py::error_already_set &error) {
        report_and_reraise(error, [&] {
            py::object print = builtin("print");
            print(py::str("Error in executing FS") + py::str(error.value()));
            print(py::str("columns to keep") + py::str(self.attr("cols_to_keep_final_")));
            print(py::str("# of columns in df : ") + py::str(X.attr("shape")[py::int_(1)]));
        });
    }
}

// The kept positions come from the column count, so X must be a matrix: the
// dimension check of the generating transforms.
py::object fs3_transform(const py::object &self, const py::object &X) {
    support::require_matrix(X, "FS3.transform", SparseInput::kHandedOnByColumn);
    py::list kept = builtin("list")(builtin("range")(X.attr("shape")[py::int_(1)]));
    for (py::handle position : copy_list(self.attr("colids_to_remove"))) {
        kept.attr("remove")(position);
    }
    return select_positions(X, py::make_tuple(all_rows(), kept));
}

constexpr char kFs1Transform[] = "FS1.transform";
constexpr char kFs2Transform[] = "FS2.transform";

}  // namespace

void define_fs1(py::module_ &m) {
    ClassBuilder(m, "FS1")
        .method("__init__", &fs1_init, py::arg("self"), py::arg("cols_ids_must_keep"),
                py::arg("additional_col_count_to_keep"), py::arg("ptype"))
        .method("transform", &fs_transform<kFs1Transform>, py::arg("self"), py::arg("X"),
                py::arg("n_jobs") = 1)
        .method("fit", &fs1_fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("find_k_top_indices", &find_k_top_indices, py::arg("self"),
                py::arg("fs_scores"))
        .create(py::make_tuple(ns("TavironTransformer")), no_output_wrapping());
}

void define_fs2(py::module_ &m) {
    ClassBuilder(m, "FS2")
        .method("__init__", &fs2_init, py::arg("self"), py::arg("cols_ids_must_keep"),
                py::arg("additional_col_count_to_keep"), py::arg("ptype"),
                py::arg("eval_algo"))
        .method("transform", &fs_transform<kFs2Transform>, py::arg("self"), py::arg("X"),
                py::arg("n_jobs") = 1)
        .method("fit", &fs2_fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("find_k_top_indices", &find_k_top_indices, py::arg("self"),
                py::arg("fs_scores"))
        .create(py::make_tuple(ns("TavironTransformer")), no_output_wrapping());
}

void define_fs3(py::module_ &m) {
    ClassBuilder(m, "FS3")
        .method("__init__", &fs3_init, py::arg("self"), py::arg("colids_to_remove"))
        .method("fit", &fs3_fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("transform", &fs3_transform, py::arg("self"), py::arg("X"))
        .method(kFittedCheckHook, &always_fitted, py::arg("self"))
        .create(py::make_tuple(ns("TavironTransformer")), no_output_wrapping());
}

}  // namespace kestro::varnel
