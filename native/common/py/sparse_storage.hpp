// How a scipy sparse matrix stores its values, for the code that reads them.
//
// scipy allows csr, csc, bsr and coo storage with unsorted and duplicated
// indices (a cell stored twice holds the sum of its stored values), and
// rewrites such storage in place wherever it reads it whole: min, max and
// sum_duplicates sum the duplicates and sort the indices of the matrix they
// are called on, and a conversion may hand back the matrix itself or arrays
// it shares with it (tocsr of a csr, of a one-dimensional coo_array). A
// caller's matrix stored so is read through a copy; one in canonical storage
// (each cell stored at most once, indices sorted), which scipy leaves as it
// is, is read in place.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/py/accepted_input.hpp"
#include "common/py/namespace.hpp"

namespace kestro {
namespace py = pybind11;

// Whether a scipy sparse matrix of `format` keeps its values in arrays that
// may hold unsorted and duplicated indices, and reads them itself (min, max,
// sum_duplicates): csr, csc, bsr and coo. lil, dok and dia store each cell
// once by construction, and have no such reads of their own.
inline bool stores_coordinates(const std::string &format) {
    return format == "csr" || format == "csc" || format == "bsr" || format == "coo";
}

// Whether the scipy sparse matrix X stores each cell at most once, with
// sorted indices: scipy's has_canonical_format for csr, csc and bsr (checked
// over the indices once, then cached in X's flag; X's arrays are not
// touched) and for coo (a flag scipy sets where it knows, false where it does
// not: a coo built from coordinates reads as not canonical); lil, dok and
// dia always do.
inline bool canonical_storage(const py::handle &X) {
    return !stores_coordinates(py::str(X.attr("format"))) ||
           truthy(X.attr("has_canonical_format"));
}

// X for a read that scipy makes in place (min, max, sum_duplicates): a csr,
// csc, bsr or coo X itself where its storage is canonical (such reads leave
// it as it is, and read it without a conversion), else its compressed-row
// copy (tocsr(copy=True): tocsr hands back a csr itself, and a
// one-dimensional coo_array's arrays shared, where `copy` is not asked); lil,
// dok and dia, which have no such reads, in compressed-row form (new arrays).
inline py::object whole_to_read(const py::object &X) {
    if (!stores_coordinates(py::str(X.attr("format")))) {
        return X.attr("tocsr")();
    }
    if (truthy(X.attr("has_canonical_format"))) {
        return X;
    }
    return X.attr("tocsr")(py::arg("copy") = true);
}

// X with each cell stored once and its indices sorted: X itself where its
// storage is canonical, else a copy made so (duplicates summed, indices
// sorted), for a read that scipy answers wrongly on other storage (iterating
// a one-dimensional csr_array yields its stored entries with gaps between
// them rather than its cells). The caller's matrix is not touched.
inline py::object in_canonical_storage(const py::object &X) {
    if (canonical_storage(X)) {
        return X;
    }
    py::object copy = X.attr("copy")();
    copy.attr("sum_duplicates")();
    return copy;
}

// X as a step hands it to scikit-learn or to a user's estimator: a scipy
// sparse matrix stored non-canonically as a canonical copy
// (in_canonical_storage), since an estimator may sort its indices or sum its
// duplicates in place (scikit-learn's trees sort the indices of a float32
// csc matrix they take without a copy); anything else, a canonical matrix
// included, as it is.
inline py::object for_an_estimator(const py::object &X) {
    return is_scipy_sparse(X) ? in_canonical_storage(X) : X;
}

}  // namespace kestro
