#include "ossery/taviron_transformer.hpp"

#include <string>

#include "common/array/arrays.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/module.hpp"
#include "common/py/pyclass.hpp"

namespace kestro::ossery {
namespace {

// --- parameters and representation -------------------------------------

void init(const py::object &self) {
    builtin("super")(ns("TavironTransformer"), self).attr("__init__")();
}

// The constructor parameters, in declaration order, with the values stored
// under their names in the instance's own __dict__.
py::dict get_params(const py::object &self, const py::object & /*deep*/) {
    py::object signature = ns("inspect").attr("signature")(self.attr("__init__"));
    py::dict stored = self.attr("__dict__");
    py::dict params;
    for (py::handle name : signature.attr("parameters")) {
        // stored[name]: a missing name raises KeyError(name).
        params[name] = checked(PyObject_GetItem(stored.ptr(), name.ptr()));
    }
    return params;
}

// `get_params` looked up on a value; any failure of the lookup means "absent".
bool has_get_params(const py::handle &value) {
    if (PyType_Check(value.ptr())) {
        // A class's get_params needs an instance; classes show their text form.
        return false;
    }
    if (py::reinterpret_steal<py::object>(PyObject_GetAttrString(value.ptr(), "get_params"))) {
        return true;
    }
    if (PyErr_ExceptionMatches(PyExc_Exception)) {
        PyErr_Clear();
        return false;
    }
    throw py::error_already_set();  // KeyboardInterrupt and the like pass
}

// The text between the first two single quotes of str(value).
py::object quoted_piece(const py::handle &value) {
    return py::str(value).attr("split")("'")[py::int_(1)];
}

std::string representation(const py::object &instance) {
    // Parameters may hold the instance itself, or a chain deeper than the
    // interpreter's recursion limit.
    const RecursionGuard guard(" while getting the repr of an object");
    std::string text = py::str(quoted_piece(py::type::of(instance)));
    std::string params_text;
    const py::object ufunc_type = ns("numpy").attr("ufunc");
    py::object params = instance.attr("get_params")();
    for (py::handle item : params.attr("items")()) {
        auto [key, value] = unpack<2>(item);
        const std::string name = py::str(key);
        if (!params_text.empty()) {
            params_text += ", ";
        }
        const char *quote = PyUnicode_CheckExact(value.ptr()) ? "'" : "";
        if (py::type::of(value).is(ufunc_type)) {
            params_text += name + " = numpy." + std::string(py::str(quoted_piece(value)));
        } else if (has_get_params(value)) {
            params_text += name + "=" + representation(value);
        } else {
            params_text += name + " = " + quote + std::string(py::str(value)) + quote;
        }
    }
    return text + "(" + params_text + ")";
}

py::str get_repr(const py::object & /*cls*/, const py::object &instance) {
    return py::str(representation(instance));
}

py::object repr(const py::object &self) {
    return ns("TavironTransformer").attr("_get_repr")(self);
}

// --- candidate reduction --------------------------------------------------

// The cap as a Python int when it is an integral value other than a bool
// (Python and numpy integers alike); None means "no cap".
py::object cap_of(const py::handle &limit) {
    const bool is_int = PyLong_Check(limit.ptr()) && !PyBool_Check(limit.ptr());
    if (!is_int && !py::isinstance(limit, ns("numpy").attr("integer"))) {
        return py::none();
    }
    return checked(PyNumber_Index(limit.ptr()));
}

// `count` distinct positions out of range(n), ascending.
py::list sorted_sample(const py::object &n, const py::object &count) {
    py::list positions = ns("random").attr("sample")(builtin("range")(n), count);
    positions.attr("sort")();
    return positions;
}

py::object reduce_count_of_candidates(const py::object & /*self*/, const py::object &candidates,
                                      const py::object &max_feature_generate_one_node) {
    py::object cap = cap_of(max_feature_generate_one_node);
    if (cap.is_none()) {
        return candidates;
    }
    py::int_ n(py::len(candidates));
    if (n <= cap) {
        return candidates;
    }
    py::list kept;
    for (py::handle position : sorted_sample(n, cap)) {
        kept.append(candidates[position]);
    }
    return kept;
}

py::object reduce_count_of_candidates_from_search_space_descriptor(
    const py::object & /*self*/, const py::object &tree_desc,
    const py::object &max_feature_generate_one_node) {
    py::object cap = cap_of(max_feature_generate_one_node);
    if (cap.is_none()) {
        return py::none();
    }
    if (tree_desc.attr("get_size")() <= cap) {
        return py::none();
    }
    // Only the sampled candidates are built: the space may be far too large
    // to enumerate.
    py::list chosen;
    for (py::handle index : sorted_sample(tree_desc.attr("get_size")(), cap)) {
        chosen.append(tree_desc.attr("get_candidate")(index));
    }
    return chosen;
}

py::object get_obj_clone_or_new_class_obj(const py::object & /*self*/,
                                          const py::object &class_or_obj) {
    if (truthy(ns("inspect").attr("isclass")(class_or_obj))) {
        return class_or_obj();
    }
    // A deep copy of an np.memmap maps no file: the ndarray it is.
    return without_memmap_class(ns("copy").attr("deepcopy")(class_or_obj));
}

// --- column assembly ------------------------------------------------------

py::object only_new_columns(const py::object &new_cols, const py::object &X) {
    py::object numpy = ns("numpy");
    if (truthy(new_cols)) {
        return numpy.attr("concatenate")(py::tuple(new_cols), py::arg("axis") = 1);
    }
    py::tuple shape = X.attr("shape");
    return numpy.attr("empty")(py::make_tuple(shape[0], 0), py::arg("dtype") = numpy.attr("float32"));
}

py::object safe_concat_columns(const py::object & /*cls*/, const py::object &new_cols,
                               const py::object &X) {
    return only_new_columns(new_cols, X);
}

// X followed by the new columns, or the new columns alone. varnel's
// binary-ufunc fast path of TA2 (varnel/ufunc_pairs, ossery_join_in_force)
// rebuilds this layout when this method and this module's `numpy` are in
// force: the blocks in one numpy.concatenate(axis=1), then X and that matrix
// in another. A change of layout here is a change there too.
py::object safe_computed_columns(const py::object & /*cls*/, const py::object &new_cols,
                                 const py::object &X, const py::object &return_only_new) {
    if (truthy(return_only_new)) {
        return only_new_columns(new_cols, X);
    }
    if (!truthy(new_cols)) {
        return X;
    }
    // numpy's concatenation reads X's cells as a dense array's.
    accept_input(X, "TavironTransformer.safe_computed_columns", SparseInput::kRefused,
                 FrameInput::kTaken);
    py::object joined = only_new_columns(new_cols, X);
    return ns("numpy").attr("concatenate")(py::make_tuple(X, joined), py::arg("axis") = 1);
}

// Default tags: current scikit-learn asks every estimator for them, and the
// mixin alone has nothing to build them on.
py::object sklearn_tags(const py::object & /*self*/) {
    py::object tags = import_from("sklearn.utils", "Tags");
    py::object target_tags = import_from("sklearn.utils", "TargetTags");
    py::object transformer_tags = import_from("sklearn.utils", "TransformerTags");
    return tags(py::arg("estimator_type") = py::none(),
                py::arg("target_tags") = target_tags(py::arg("required") = false),
                py::arg("transformer_tags") = transformer_tags(),
                py::arg("regressor_tags") = py::none(), py::arg("classifier_tags") = py::none());
}

constexpr const char *kReduceFromDescriptorDoc =
    ":param tree_desc: candidate-space descriptor offering get_size and get_candidate\n"
    ":param max_feature_generate_one_node: the largest number of candidates to keep\n"
    ":return: returns list of candidates or None of this list should be generated explicitly "
    "by iterating through all combinations";

}  // namespace

void define_taviron_transformer(py::module_ &module) {
    // Methods name `self` (class methods `cls`) in their py::arg list or leave
    // it for the builder to add; both forms are in use.
    ClassBuilder(module, "TavironTransformer")
        .method("__init__", &init, py::arg("self"))
        .method("get_params", &get_params, py::arg("self"), py::arg("deep") = true)
        .method(
            Named("set_params").varkw("params"),
            [](const py::object &, const py::kwargs &) -> py::object {
                raise_error(PyExc_NotImplementedError, "set_params not implemented yet");
            },
            py::arg("self"))
        .method("__repr__", &repr)
        .classmethod("_get_repr", &get_repr, py::arg("cls"), py::arg("instance"))
        .method("reduce_count_of_candidates", &reduce_count_of_candidates, py::arg("self"),
                py::arg("candidates"), py::arg("max_feature_generate_one_node"))
        .method(Named("reduce_count_of_candidates_from_search_space_descriptor")
                    .doc(kReduceFromDescriptorDoc),
                &reduce_count_of_candidates_from_search_space_descriptor, py::arg("self"),
                py::arg("tree_desc"), py::arg("max_feature_generate_one_node"))
        .method("get_obj_clone_or_new_class_obj", &get_obj_clone_or_new_class_obj,
                py::arg("class_or_obj"))
        .classmethod("safe_concat_columns", &safe_concat_columns, py::arg("new_cols"),
                     py::arg("X"))
        .classmethod("safe_computed_columns", &safe_computed_columns, py::arg("cls"),
                     py::arg("new_cols"), py::arg("X"), py::arg("return_only_new"))
        .method("__sklearn_tags__", &sklearn_tags)
        .create(py::make_tuple(module.attr("TransformerMixin")), no_output_wrapping());
}

}  // namespace kestro::ossery
