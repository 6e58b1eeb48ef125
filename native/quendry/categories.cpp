// numpy_get_categories: the distinct values of chosen columns, one list per
// column, with the whitespace of plain-text categories removed.
#include "common/markers.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/pyclass.hpp"
#include "common/text/text_compare.hpp"
#include "quendry/quendry.hpp"

namespace kestro::quendry {
namespace {

// Walks the columns of X in order and appends, for each index in cat_indices, that column's unique
// values as a plain list to categories_list2, which is returned; a list passed in is extended in
// place.
py::object numpy_get_categories(const py::object &X, const py::object &cat_indices,
                                const py::object &missing_values_list,
                                py::object categories_list2) {
    // None stands for a fresh list on each call.
    if (categories_list2.is_none()) {
        categories_list2 = py::list();
    }
    // A one-dimensional X counts as a single column, so only index 0 can be picked; otherwise the
    // count is shape[1].
    const py::ssize_t ndim = clamped_index(X.attr("ndim"));
    const py::ssize_t columns =
        ndim == 1 ? 1 : sized_index(py::tuple(X.attr("shape"))[1], PyExc_OverflowError);
    for (py::ssize_t j = 0; j < columns; ++j) {
        // E.g. cat_indices [0, 2] on a three-column X visits columns 0 and 2 and skips 1.
        if (!contains(cat_indices, py::int_(j))) {
            continue;
        }
        // Checked inside the loop, once per selected column.
        accept_input(X, "numpy_get_categories", SparseInput::kRefused, FrameInput::kRefused);
        // A single column also covers a two-dimensional X with one column, which is then passed
        // whole rather than as X[:, 0].
        py::object column =
            columns == 1 ? X : X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
        // The answer's parts used below are the found markers, the kind text and a stats mapping
        // holding unique_values.
        py::tuple answer = ns("numpy_whatis")(column, missing_values_list,
                                              py::arg("return_stats_flag") = true);
        py::object markers = answer[0];
        py::object labels = answer[2]["unique_values"];
        if (equals_text(answer[1], "char_str")) {
            const MarkerList found = MarkerList::by_container(markers);
            py::object isnull = ns("pd").attr("isnull");
            py::object compress_string = ns("compress_string");
            const py::ssize_t count = static_cast<py::ssize_t>(py::len(labels));
            for (py::ssize_t i = 0; i < count; ++i) {
                py::object value = labels[py::int_(i)];
                // Nulls, found markers and alphanumeric labels are kept; e.g. "New York" becomes
                // "NewYork" while "abc" is left alone.
                if (truthy(isnull(value)) || found.contains(value.ptr()) ||
                    truthy(value.attr("isalnum")())) {
                    continue;
                }
                labels[py::int_(i)] = compress_string(value);
            }
        }
        categories_list2.attr("append")(labels.attr("tolist")());
    }
    return categories_list2;
}

}  // namespace

void define_numpy_get_categories(py::module_ &m) {
    def_function(m, "numpy_get_categories", &numpy_get_categories, py::arg("X"),
                 py::arg("cat_indices"), py::arg("missing_values_list"),
                 py::arg("categories_list2") = py::none());
}

}  // namespace kestro::quendry
