// numpy_compute_missing_indicator: which markers of a list occur in a
// column, their masks, and the mask of every missing cell.
#include "quendry/masks.hpp"

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/native_identity.hpp"
#include "common/py/pyclass.hpp"
#include "quendry/quendry.hpp"

#include <optional>
#include <vector>

namespace kestro::quendry {
namespace {

// One mask per marker over the cells of `column`, in one pass.
std::vector<py::object> masks_in_one_pass(const ObjectColumnView &column, const py::list &markers) {
    std::vector<py::object> masks;
    py::object null_test = checknull();
    std::vector<MarkerList> each;
    std::vector<bool *> out;
    each.reserve(markers.size());
    for (py::handle marker : markers) {
        py::list one;
        one.append(marker);
        each.emplace_back(one, null_test);
    }
    for (std::size_t k = 0; k < markers.size(); ++k) {
        py::array_t<bool> mask({column.size});
        out.push_back(mask.mutable_data());
        masks.push_back(std::move(mask));
    }
    match_each_marker_list(column.data, column.size, column.stride, each, null_test, out);
    return masks;
}

// The masks of every marker, one per marker in list order, from one pass over
// a one-dimensional object column whose buffer may be read (exactly the
// columns numpy_isin would not flatten further), in place of a numpy_isin
// call per marker while numpy_isin is this module's own; declines for other
// columns, for fewer than two markers and when the caller asked for the
// diagnostics of each call.
//
// Declines too when the pass fails (an unhashable marker or cell, a failing
// __eq__): it tests every marker on every cell, where the calls of numpy_isin
// test one marker after the other and stop at the first found when asked to,
// so they may never meet that failure, or meet another first.
//
// An empty column gets empty masks and no marker found. The calls of
// numpy_isin raise IndexError there (numpy_flatten_column reads row 0);
// the answer of the pass is the sound one and is kept.
std::optional<std::vector<py::object>> try_masks_in_one_pass(const py::object &X, const py::list &markers,
                                                             bool debugging) {
    if (general_paths_forced() || debugging || markers.size() < 2 || !may_read_buffer(X) ||
        !is_own_function(ns("numpy_isin"), "numpy_isin")) {
        return std::nullopt;
    }
    const auto column = object_column(X);
    if (!column) {
        return std::nullopt;
    }
    return or_decline([&]() -> std::optional<std::vector<py::object>> {
        return masks_in_one_pass(*column, markers);
    });
}

py::object numpy_compute_missing_indicator(const py::object &X,
                                           const py::object &missing_values_list,
                                           const py::object &stop_at_one_missing_value_flag,
                                           const py::object &debug) {
    reject_unreadable_frame(X, "numpy_compute_missing_indicator");
    accept_input(X, "numpy_compute_missing_indicator", SparseInput::kRefused, FrameInput::kTaken);
    py::list masks_found;
    py::list markers_found;
    const bool debugging = truthy(debug);
    const bool stop_at_one = truthy(stop_at_one_missing_value_flag);
    py::object print = builtin("print");
    py::object np = ns("np");
    if (debugging) {
        const py::ssize_t row_limit =
            std::min<py::ssize_t>(clamped_index(py::tuple(X.attr("shape"))[0]), 50);
        print(py::str("numpy_compute_missing_indicator(): Column: ") +
              py::str(X[first_rows(row_limit)]) + py::str("\n\n"));
    }
    py::list markers;
    for (py::handle marker : missing_values_list) {
        markers.append(marker);
    }
    const std::optional<std::vector<py::object>> precomputed = try_masks_in_one_pass(X, markers, debugging);
    for (std::size_t k = 0; k < markers.size(); ++k) {
        py::object marker = markers[k];
        py::object time = ns("time");
        py::object started;
        if (debugging) {
            started = time.attr("time")();
            print(py::str("\n\nnumpy_compute_missing_indicator():Checking for missing_value=") +
                  py::str(marker));
        }
        py::object mask;
        if (precomputed) {
            mask = (*precomputed)[k];
        } else {
            py::list one;
            one.append(marker);
            mask = ns("numpy_isin")(X, one);
        }
        const bool found = truthy(np.attr("any")(mask));
        if (found) {
            markers_found.append(marker);
            masks_found.append(mask);
            if (stop_at_one) {
                break;
            }
        }
        if (debugging) {
            print(py::str("numpy_compute_missing_indicator():missing_value=") + py::str(marker) +
                  py::str(" found: ") + py::str(found ? "True" : "False") +
                  py::str("\nelapsed_time: numpy_isin_elapsed_end(s): ") +
                  py::str(time.attr("time")() - started));
        }
    }
    py::object cumulative;
    if (masks_found.size() > 0) {
        cumulative = masks_found[0];
        for (std::size_t k = 1; k < masks_found.size(); ++k) {
            cumulative = np.attr("logical_or")(cumulative, masks_found[k]);
        }
    } else {
        cumulative = np.attr("zeros")(py::tuple(X.attr("shape"))[0], "bool");
    }
    return py::make_tuple(cumulative, masks_found, markers_found);
}

}  // namespace

void define_numpy_compute_missing_indicator(py::module_ &m) {
    def_function(m, "numpy_compute_missing_indicator", &numpy_compute_missing_indicator,
                 py::arg("X"), py::arg("missing_values_list"),
                 py::arg("stop_at_one_missing_value_flag") = false, py::arg("debug") = false);
}

}  // namespace kestro::quendry
