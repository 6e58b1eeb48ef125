// MakeDFReady, which keeps the columns that were numeric at fit time, and
// DatasetS, a holder of a data frame that grows derived columns (its
// definition is shared with module quendry).
#include "common/py/accepted_input.hpp"
#include "common/data_utils.hpp"
#include "common/dataset_holder.hpp"
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

// --- MakeDFReady ------------------------------------------------------------

void make_df_ready_init(const py::object &self) {
    // The name is "SkReady-" plus a fresh uuid4; uid and long_name are bound to that same string.
    self.attr("name") = py::str("SkReady-") + py::str(ns("uuid").attr("uuid4")());
    self.attr("uid") = self.attr("name");
    self.attr("long_name") = self.attr("uid");
    // None marks the step as unfitted, so transform refuses to run until fit has set it.
    self.attr("run_") = py::none();
}

py::object make_df_ready_transform(const py::object &self, const py::object &X,
                                   const py::object &) {
    accept_input(X, "MakeDFReady.transform", SparseInput::kRefused, FrameInput::kTaken);
    if (self.attr("run_").is_none()) {
        throw py::value_error("MakeDFReady issue");
    }
    // Integer positions recorded by fit; transform selects by position, so a frame whose columns
    // come in another order gets other columns back.
    py::object numeric_colids = self.attr("numeric_colids_");
    try {
        // Unlike fit, X is not wrapped in pd.DataFrame here, so an input without iloc fails and
        // takes the reporting road below.
        return X.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                             numeric_colids)];
    } catch (py::error_already_set &error) {
        // Only Exception subclasses are reported; anything else, such as KeyboardInterrupt,
        // propagates unchanged.
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        py::object print = builtin("print");
        print(py::str("present columns: ") + py::str(X.attr("shape")[py::int_(1)]));
        print(py::str("numeric columns to keep") + py::str(numeric_colids));
        // The original error is replaced by a generic Exception once the column count and kept
        // positions are printed.
        raise_error(PyExc_Exception, "Issue in MakeDFReady.transform");
    }
}

py::object make_df_ready_fit(const py::object &self, const py::object &X, const py::object &) {
    // pandas reads X as a frame: a sparse matrix becomes no frame of its cells.
    accept_input(X, "MakeDFReady.fit", SparseInput::kRefused, FrameInput::kTaken);
    // Set before the scan, so a fit whose columns raise still counts as fitted.
    self.attr("run_") = py::bool_(true);
    py::object frame = ns("pd").attr("DataFrame")(X);
    py::list labels = frame.attr("columns").attr("tolist")();
    py::list numeric_colids;
    // Bound before it is filled; the appends below show through because it is the same list
    // object.
    self.attr("numeric_colids_") = numeric_colids;
    const py::ssize_t n = py::len(labels);
    for (py::ssize_t i = 0; i < n; ++i) {
        try {
            py::object column = frame.attr("iloc")[py::make_tuple(
                py::slice(py::none(), py::none(), py::none()), py::int_(i))];
            // The dtype is compared as text, e.g. an int64 column at position 2 appends 2.
            if (data_utils::dtype_text_in(ns("DataUtils").attr("NumericDataTypes")(),
                                             py::str(column.attr("dtype")))) {
                numeric_colids.append(py::int_(i));
            }
        } catch (py::error_already_set &error) {
            if (!error.matches(PyExc_Exception)) {
                throw;
            }
            // A column that raises is printed with its label and left out of the kept positions.
            py::object print = builtin("print");
            print(frame.attr("iloc")[py::make_tuple(
                py::slice(py::none(), py::none(), py::none()), py::int_(i))]);
            print(py::str("colname=") + py::str(labels[i]));
        }
    }
    return self;
}

}  // namespace

void define_dataset_s(py::module_ &m) { define_dataset_holder(m, kThisModule); }

void define_make_df_ready(py::module_ &m) {
    ClassBuilder(m, "MakeDFReady")
        .method("__init__", &make_df_ready_init, py::arg("self"))
        .method("transform", &make_df_ready_transform, py::arg("self"), py::arg("X"),
                py::arg("n_jobs") = 1)
        .method("fit", &make_df_ready_fit, py::arg("self"), py::arg("X"),
                py::arg("y") = py::none())
        .create(py::tuple());
}

}  // namespace kestro::varnel
