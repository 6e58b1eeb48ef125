// Datatype resolution and the transform name lists of TransformBase.
#include "varnel/varnel.hpp"

namespace kestro::varnel {
namespace {

// Category names ("numeric", "float", "int", "integer") expand through
// DataUtils.get_basic_types; any other name stands for itself. Order and
// duplicates are kept.
py::list resolve_basic_datatypes(const py::object &datatypes) {
    py::list resolved;
    py::object data_utils = ns("DataUtils");
    for (py::handle datatype : datatypes) {
        py::object expansion = data_utils.attr("get_basic_types")(datatype);
        for (py::handle name : expansion) {
            resolved.append(name);
        }
    }
    return resolved;
}

template <size_t N>
py::list name_list(const char *const (&names)[N]) {
    py::list out;
    for (const char *name : names) {
        out.append(py::str(name));
    }
    return out;
}

constexpr const char *kAllNames[] = {
    "sqrt",        "log",          "round",       "square",        "cbrt",
    "sin",         "cos",          "tan",         "abs",           "sigmoid",
    "freq",        "product",      "max",         "diff",          "sum",
    "divide",      "stdscaler",    "minmaxscaler", "pca",          "groupbymean",
    "groupbystd",  "groupbymin",   "groupbymax",  "groupbymedian", "nxor",
    "cube",        "nystroem",     "featureagglomeration", "binning", "clusterdbscan",
    "isoforestanomaly"};
constexpr const char *kUnaryNames[] = {"sqrt", "log", "round", "square", "cbrt",
                                       "tanh", "sin", "cos",   "tan",    "abs",
                                       "sigmoid", "freq", "dtextr"};
constexpr const char *kBinaryNames[] = {"product",     "min",        "max",
                                        "diff",        "sum",        "divide",
                                        "groupbystd",  "groupbymean", "groupbymin",
                                        "groupbymax",  "groupbymedian"};
constexpr const char *kCommutativeNames[] = {"product", "min", "max", "sum"};

// The names of `list_names` that are among all transform names, each once,
// in the order of their first occurrence (stable across processes).
py::list validated_transform_names(const py::object &list_names) {
    // One positional argument whatever its type: a tuple of names is an
    // iterable like any other, not an argument list to unpack.
    py::object first_seen =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyDict_Type))
            .attr("fromkeys")(list_names);
    py::object all_names = ns("TransformBase").attr("GetAllTransformNames")();
    py::list validated;
    for (py::handle name : py::iter(first_seen)) {
        if (contains(all_names, name)) {
            validated.append(name);
        }
    }
    return validated;
}

}  // namespace

void define_resolve_basic_datatypes(py::module_ &m) {
    def_function(m, "resolve_basic_datatypes", &resolve_basic_datatypes, py::arg("datatypes"));
}

void add_transform_name_lists(ClassBuilder &transform_base) {
    transform_base
        .staticmethod("ValidatedTransformNames", &validated_transform_names,
                      py::arg("list_names"))
        .staticmethod("GetAllTransformNames", [] { return name_list(kAllNames); })
        .staticmethod("GetAllUnaryTransformNames", [] { return name_list(kUnaryNames); })
        .staticmethod("GetAllBinaryTransformNames", [] { return name_list(kBinaryNames); })
        .staticmethod("GetCommutativeTransformNames",
                      [] { return name_list(kCommutativeNames); });
}

}  // namespace kestro::varnel
