// Module kestro_libs.taviron.transforms.varnel: the engine's main module.
//
// The body runs once, at first import: it imports what the module's code
// uses, binds the column-description constants, then creates
// resolve_basic_datatypes and the module's classes, in this order. Every name
// bound here is read back from the module namespace at the moment of use.
#include <pybind11/pybind11.h>

#include <initializer_list>

#include "common/py/module.hpp"
#include "module_paths.hpp"
#include "varnel/pool.hpp"
#include "varnel/varnel.hpp"

namespace py = pybind11;

namespace {

// `from <module_name> import <names...>`, each bound under its own name.
void import_names(py::module_ &m, const char *module_name,
                  std::initializer_list<const char *> names) {
    for (const char *name : names) {
        m.attr(name) = kestro::import_from(module_name, name);
    }
}

}  // namespace

KESTRO_MODULE(varnel, m) {
    using namespace kestro::varnel;
    namespace path = kestro::module_path;
    kestro::check_module_identity(m);

    // Imports, in load order.
    m.attr("pd") = py::module_::import("pandas");
    m.attr("np") = py::module_::import("numpy");
    m.attr("uuid") = py::module_::import("uuid");
    import_names(m, "sklearn.feature_selection", {"SelectKBest", "f_classif", "f_regression"});
    m.attr("operator") = py::module_::import("operator");
    import_names(m, "sklearn.preprocessing", {"OneHotEncoder", "StandardScaler", "MinMaxScaler"});
    import_names(m, "sklearn.decomposition", {"PCA", "FastICA"});
    import_names(m, "sklearn.kernel_approximation", {"Nystroem"});
    import_names(m, "sklearn.cluster", {"FeatureAgglomeration"});
    m.attr("inspect") = py::module_::import("inspect");
    m.attr("random") = py::module_::import("random");
    m.attr("multiprocessing") = py::module_::import("multiprocessing");
    m.attr("copy") = py::module_::import("copy");
    import_names(m, path::ossery, {"TavironTransformer"});
    m.attr("prandel") = py::module_::import(path::prandel);
    import_names(m, "sklearn.preprocessing", {"KBinsDiscretizer"});
    m.attr("zorvel") = py::module_::import(path::zorvel);
    // Rebound below to varnel's own DataUtils; the import still requires mirrow.
    import_names(m, path::mirrow, {"DataUtils"});
    import_names(m, "abc", {"ABC", "abstractmethod"});

    // Keys and type values of the JSON-style column descriptions.
    m.attr("JSON_FUNCTION_NAME_TOKEN") = py::str("functionName");
    m.attr("JSON_PARAMETER_TOKEN") = py::str("parameter");
    m.attr("JSON_TYPE_TOKEN") = py::str("type");
    m.attr("JSON_TYPE_FEATURE_VALUE") = py::str("feature");
    m.attr("JSON_TYPE_FUNCTION_VALUE") = py::str("function");

    define_resolve_basic_datatypes(m);

    // Classes, in creation order.
    define_abstract_candidates_space_descriptor(m);
    define_singleton_candidate_space_descriptor(m);
    define_candidates_space_descriptor(m);
    define_dataset_s(m);
    define_make_df_ready(m);
    define_fs1(m);
    define_fs2(m);
    define_fs3(m);
    define_tproxy(m);
    define_data_utils(m);
    define_tnoop(m);

    define_ta1(m);  // TA1, the unary function transform

    define_ta2(m);  // TA2, the binary function transform

    define_tgen(m);  // TGen, the n-ary function and estimator transform

    define_tb1(m);  // TB1, the per-column estimator transform

    define_tb2(m);  // TB2, the per-column-pair estimator transform

    define_tam(m);  // TAM, the whole-matrix estimator transform

    define_drop_transform(m);  // DropTransform (transform catalogue)

    {
        kestro::ClassBuilder transform_base(m, "TransformBase");
        add_transform_name_lists(transform_base);

        add_get_transform_obj(transform_base);  // GetTransformObj, the transform catalogue

        transform_base.create(py::tuple());
    }

    define_preprocess_df(m);  // PreprocessDF (transform catalogue)

    define_pool_work(m);  // _PoolWork, the work items of the process pools (pool.cpp)

    // The private switch that makes every fast path decline.
    kestro::add_general_paths_switch(m);

    // The compact trees of the candidate-space descriptors, owned by the
    // module (descriptors.cpp).
    cache_descriptor_spaces(m);
}
