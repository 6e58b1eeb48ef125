#include "galdric/custom_scorers.hpp"

#include <pybind11/numpy.h>

#include <optional>
#include <tuple>
#include <utility>

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/module.hpp"
#include "common/py/pyclass.hpp"
#include "galdric/gini.hpp"

namespace kestro::galdric {
namespace {

// --- registration ----------------------------------------------------------

struct Registration {
    const char *scorer_key;   // key in scikit-learn's scorer registry
    const char *function;     // name of the metric, in the class and in sklearn.metrics
    bool greater_is_better;
    bool replaces_existing;   // false: scikit-learn's own entry, when present, is kept
};

// scikit-learn ships its own root mean squared (log) error and the matching
// scorers; where it does, they stay (they handle multi-output targets their
// own way and other code in the process relies on them), and ours fill in
// only what is absent. The Gini coefficient is always ours.
constexpr Registration kRegistrations[] = {
    {"neg_root_mean_squared_error", "root_mean_squared_error", false, false},
    {"neg_root_mean_squared_log_error", "root_mean_squared_log_error", false, false},
    {"normalized_gini_coefficient", "normalized_gini_coefficient", true, true},
};

void init(const py::object & /*self*/) {
    for (const Registration &entry : kRegistrations) {
        py::object fun = ns("CustomScorers").attr(entry.function);
        py::object registry = ns("SCORERS");
        if (entry.replaces_existing || !contains(registry, py::str(entry.scorer_key))) {
            registry[py::str(entry.scorer_key)] =
                ns("make_scorer")(fun, py::arg("greater_is_better") = entry.greater_is_better);
        }
        py::object metrics_namespace = ns("me").attr("__dict__");
        if (entry.replaces_existing || !contains(metrics_namespace, py::str(entry.function))) {
            metrics_namespace[py::str(entry.function)] = fun;
        }
    }
    // The composite scorer of the optional sibling package: registered when
    // its class was imported and builds; any ordinary failure leaves the three
    // registrations above as they are.
    try {
        py::object composite = ns("CompositeScorer")(py::arg("use_cache") = false);
        ns("SCORERS")["CompositeScorer"] = composite;
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
    }
}

// --- root metrics ------------------------------------------------------------

// The targets and predictions of a metric: dense vectors, as scikit-learn's
// metrics read them.
void accept_targets(const char *who, const py::object &y_true, const py::object &y_pred) {
    accept_input(y_true, who, SparseInput::kRefused, FrameInput::kTaken);
    accept_input(y_pred, who, SparseInput::kRefused, FrameInput::kTaken);
}

py::object root_of(const char *metric, const py::object &y_true, const py::object &y_pred,
                   const py::object &sample_weight, const py::object &multioutput) {
    py::object error = ns(metric)(y_true, y_pred, py::arg("sample_weight") = sample_weight,
                                  py::arg("multioutput") = multioutput);
    // The power operator, so per-output errors give per-output roots.
    return checked(PyNumber_Power(error.ptr(), py::float_(0.5).ptr(), Py_None));
}

py::object root_mean_squared_log_error(const py::object &y_true, const py::object &y_pred,
                                       const py::object &sample_weight,
                                       const py::object &multioutput) {
    accept_targets("CustomScorers.root_mean_squared_log_error", y_true, y_pred);
    return root_of("mean_squared_log_error", y_true, y_pred, sample_weight, multioutput);
}

py::object root_mean_squared_error(const py::object &y_true, const py::object &y_pred,
                                   const py::object &sample_weight,
                                   const py::object &multioutput) {
    accept_targets("CustomScorers.root_mean_squared_error", y_true, y_pred);
    return root_of("mean_squared_error", y_true, y_pred, sample_weight, multioutput);
}

// --- Gini statistic ----------------------------------------------------------

// `values` as a one-dimensional float64 array when numpy holds it as booleans
// or numbers of one dimension; otherwise none, and the caller takes numpy's
// own road (object cells, texts, other shapes, values numpy cannot read), so
// those convert, or fail, exactly as numpy makes them.
struct NumericVector {
    py::object array;     // keeps the cells alive
    TypedColumnView cells;  // float64, native byte order
};

std::optional<NumericVector> numeric_vector(const py::object &np, const py::object &values) {
    try {
        py::object converted = np.attr("asarray")(values);
        const auto given = typed_column(converted);
        if (!given || !given->type.readable() || given->holds_objects()) {
            return std::nullopt;
        }
        py::object as_float = np.attr("asarray")(converted, py::arg("dtype") = np.attr("float64"));
        const auto cells = typed_column(as_float);
        if (!cells || cells->type.swapped || cells->type.itemsize != 8) {
            return std::nullopt;
        }
        return NumericVector{as_float, *cells};
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return std::nullopt;
    }
}

// numpy's computation: the rows (actual, pred, position) as an n by 3 float64
// matrix, ranked by lexsort, then sum and sum of cumsum of the true values.
std::pair<py::object, py::object> numpy_sums(const py::object &np, const py::object &actual,
                                             const py::object &pred, py::ssize_t n) {
    py::object stacked = np.attr("c_")[py::make_tuple(actual, pred, np.attr("arange")(n))];
    py::object all = np.attr("asarray")(stacked, py::arg("dtype") = np.attr("float64"));
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    py::object position = all[py::make_tuple(all_rows, 2)];
    py::object negated = py::int_(-1) * all[py::make_tuple(all_rows, 1)];
    py::object order = np.attr("lexsort")(py::make_tuple(position, negated));
    py::object ranked = all[order][py::make_tuple(all_rows, 0)];
    return {ranked.attr("sum")(), ranked.attr("cumsum")().attr("sum")()};
}

py::object gini(const py::object &actual, const py::object &pred) {
    accept_targets("CustomScorers.gini", actual, pred);
    const py::ssize_t n = py::len(actual);
    // The length check is an assertion: like `assert`, skipped under -O.
    if (assertions_enabled() && n != static_cast<py::ssize_t>(py::len(pred))) {
        raise_assertion();
    }
    py::object np = ns("np");
    py::object total;
    py::object cumulative;
    auto actual_values = numeric_vector(np, actual);
    auto pred_values = actual_values ? numeric_vector(np, pred) : std::nullopt;
    if (actual_values && pred_values && actual_values->cells.size == n &&
        pred_values->cells.size == n) {
        GiniSums sums{};
        const char *a = actual_values->cells.data;
        const char *p = pred_values->cells.data;
        const auto a_stride = actual_values->cells.stride;
        const auto p_stride = pred_values->cells.stride;
        {
            WithoutGilFrom released(n);
            sums = gini_sums(a, a_stride, p, p_stride, static_cast<std::size_t>(n));
        }
        total = np.attr("float64")(sums.total);
        cumulative = np.attr("float64")(sums.cumulative);
    } else {
        std::tie(total, cumulative) = numpy_sums(np, actual, pred, n);
    }
    // numpy scalars from here on: a zero total gives inf or NaN with numpy's
    // warning, not an exception.
    py::object gini_sum = cumulative / total;
    gini_sum = gini_sum - py::float_((static_cast<double>(n) + 1) * 0.5);
    return gini_sum / py::int_(n);
}

py::object normalized_gini_coefficient(const py::object &a, const py::object &p) {
    accept_targets("CustomScorers.normalized_gini_coefficient", a, p);
    py::object statistic = ns("CustomScorers").attr("gini");
    py::object g = statistic(a, p);
    py::object selfg = statistic(a, a);
    return g / selfg;
}

}  // namespace

// --- class -----------------------------------------------------------------

void define_custom_scorers(py::module_ &module) {
    ClassBuilder(module, "CustomScorers")
        .method("__init__", &init, py::arg("self"))
        .staticmethod("root_mean_squared_log_error", &root_mean_squared_log_error,
                      py::arg("y_true"), py::arg("y_pred"),
                      py::arg("sample_weight") = py::none(),
                      py::arg("multioutput") = "uniform_average")
        .staticmethod("root_mean_squared_error", &root_mean_squared_error, py::arg("y_true"),
                      py::arg("y_pred"), py::arg("sample_weight") = py::none(),
                      py::arg("multioutput") = "uniform_average")
        .staticmethod("gini", &gini, py::arg("actual"), py::arg("pred"))
        .staticmethod("normalized_gini_coefficient", &normalized_gini_coefficient,
                      py::arg("a"), py::arg("p"))
        .create(py::tuple());
}

}  // namespace kestro::galdric
