// NXOR (the product of two mean-centred columns), ClusterDBSCAN (density
// cluster labels carried to new rows by a nearest-neighbour classifier) and
// IsolationForestAnomaly (inlier and outlier marks).
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/estimator_protocol.hpp"
#include "common/py/namespace.hpp"
#include "common/py/pyclass.hpp"
#include "common/py/sparse_storage.hpp"
#include "tolvane/tolvane.hpp"

namespace kestro::tolvane {
namespace {

// values[..., None]: one column of shape (rows, 1).
py::object as_column(const py::object &values) {
    return values[py::make_tuple(py::ellipsis(), py::none())];
}

// --- NXOR ------------------------------------------------------------------------

py::object nxor_fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    // Columns 0 and 1 are read by position, their means taken in every
    // format that scipy indexes by column.
    accept_input(X, "NXOR.fit", SparseInput::kReadByColumn, FrameInput::kRefused);
    py::object first = column_slice(X, 0);
    py::object second = column_slice(X, 1);
    self.attr("m1") = ns("np").attr("mean")(first);
    self.attr("m2") = ns("np").attr("mean")(second);
    if (auto columns = column_count(X)) {
        record_fitted_columns(self, *columns);
    }
    return self;
}

py::object nxor_transform(const py::object &self, const py::object &X) {
    // Sparse columns would subtract their means cell by cell, which scipy does not offer.
    accept_input(X, "NXOR.transform", SparseInput::kRefused, FrameInput::kRefused);
    if (auto columns = column_count(X)) {
        check_columns_against_fit(self, *columns, 2);  // reads columns 0 and 1
    }
    py::object first = column_slice(X, 0);
    py::object second = column_slice(X, 1);
    // The operands' own operators, as `(a - m1) * (b - m2)` computes it.
    return (first - self.attr("m1")) * (second - self.attr("m2"));
}

// --- ClusterDBSCAN -------------------------------------------------------------------

py::object cluster_fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    // Its scaler centres every column, which a sparse matrix cannot take.
    accept_input(X, "ClusterDBSCAN.fit", SparseInput::kRefused, FrameInput::kTaken);
    // The scaled rows feed the neighbour classifier as an array, whatever the
    // global transform_output setting says.
    py::object scaler = pin_default_output(ns("StandardScaler")());
    scaler.attr("fit")(X);
    py::object scaled = scaler.attr("transform")(X);
    py::object clustering = ns("DBSCAN")(py::arg("min_samples") = 10);
    clustering.attr("fit")(scaled);
    self.attr("scaler") = scaler;
    py::object labels = clustering.attr("labels_");
    self.attr("knn") = ns("KNeighborsClassifier")(py::arg("n_neighbors") = 7);
    self.attr("knn").attr("fit")(scaled, labels);
    return self;
}

py::object cluster_transform(const py::object &self, const py::object &X) {
    accept_input(X, "ClusterDBSCAN.transform", SparseInput::kRefused, FrameInput::kTaken);
    py::object scaled = self.attr("scaler").attr("transform")(X);
    return as_column(self.attr("knn").attr("predict")(scaled));
}

// --- IsolationForestAnomaly -------------------------------------------------------------

py::object anomaly_fit(const py::object &self, const py::object &X, const py::object & /*y*/) {
    // scikit-learn's isolation forest takes every sparse format.
    accept_input(X, "IsolationForestAnomaly.fit", SparseInput::kHandedOn, FrameInput::kTaken);
    self.attr("isoforest") = ns("IsolationForest")(py::arg("random_state") = 0);
    self.attr("isoforest").attr("fit")(for_an_estimator(X));
    return self;
}

py::object anomaly_transform(const py::object &self, const py::object &X) {
    accept_input(X, "IsolationForestAnomaly.transform", SparseInput::kHandedOn, FrameInput::kTaken);
    return as_column(self.attr("isoforest").attr("predict")(for_an_estimator(X)));
}

template <typename Fit, typename Transform>
void define_estimator(py::module_ &module, const char *name, Fit fit, Transform transform) {
    ClassBuilder(module, name)
        .method("fit", fit, py::arg("self"), py::arg("X"), py::arg("y") = py::none())
        .method("transform", transform, py::arg("self"), py::arg("X"))
        .create(py::tuple());
}

}  // namespace

void define_estimators(py::module_ &module) {
    define_estimator(module, "NXOR", &nxor_fit, &nxor_transform);
    define_estimator(module, "ClusterDBSCAN", &cluster_fit, &cluster_transform);
    define_estimator(module, "IsolationForestAnomaly", &anomaly_fit, &anomaly_transform);
}

}  // namespace kestro::tolvane
