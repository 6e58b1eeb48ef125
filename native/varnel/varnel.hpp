// Module kestro_libs.taviron.transforms.varnel: shared declarations.
//
// The module body (module.cpp) creates every function and class of the
// module in one fixed order; each source file of this folder defines one
// concern and exposes it as one `define_<x>(module)` function called there.
#pragma once

#include <pybind11/pybind11.h>

#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "common/py/pyclass.hpp"

namespace kestro::varnel {
namespace py = pybind11;

// A new list holding the items of `items` (py::list(some_list) would share
// the caller's list instead of copying it).
inline py::list copy_list(const py::handle &items) {
    return py::reinterpret_steal<py::list>(checked(PySequence_List(items.ptr())).release());
}

// --- candidate spaces, datasets, feature selection (this folder) ----------
void define_resolve_basic_datatypes(py::module_ &m);           // datatypes.cpp
void define_abstract_candidates_space_descriptor(py::module_ &m);  // descriptors.cpp
void define_singleton_candidate_space_descriptor(py::module_ &m);  // descriptors.cpp
void define_candidates_space_descriptor(py::module_ &m);       // descriptors.cpp
void cache_descriptor_spaces(py::module_ &m);  // descriptors.cpp: the module's tree cache
void define_dataset_s(py::module_ &m);                         // datasets.cpp
void define_make_df_ready(py::module_ &m);                     // datasets.cpp
void define_fs1(py::module_ &m);                               // selectors.cpp
void define_fs2(py::module_ &m);                               // selectors.cpp
void define_fs3(py::module_ &m);                               // selectors.cpp
void define_tproxy(py::module_ &m);                            // wrappers.cpp
void define_data_utils(py::module_ &m);                        // data_utils.cpp
void define_tnoop(py::module_ &m);                             // wrappers.cpp
// The five name-list functions of TransformBase, in their order.
void add_transform_name_lists(ClassBuilder &transform_base);   // datatypes.cpp

// --- classes defined in their own source files, each called at its place
// in module.cpp (declared here so that adding one is a one-line call there).
void define_ta1(py::module_ &m);
void define_ta2(py::module_ &m);
void define_tgen(py::module_ &m);
void define_tb1(py::module_ &m);
void define_tb2(py::module_ &m);
void define_tam(py::module_ &m);
void define_drop_transform(py::module_ &m);
void define_preprocess_df(py::module_ &m);
// The sixth static function of TransformBase, added after the name lists.
void add_get_transform_obj(ClassBuilder &transform_base);

}  // namespace kestro::varnel
