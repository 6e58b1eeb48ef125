#include "varnel/new_blocks.hpp"

#include <string>

#include <pybind11/numpy.h>

#include "common/array/array_walk.hpp"
#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/py/accepted_input.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"

namespace kestro::varnel::support {

// --- native scans ---------------------------------------------------------------------------

namespace {

// The byte range [first, last) that an array's elements span.
struct Span {
    const char *first;
    const char *last;
};

Span span_of(const py::array &a) {
    const char *base = static_cast<const char *>(a.data());
    const char *first = base;
    const char *last = base + a.itemsize();
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        if (a.shape(d) == 0) {
            return {base, base};
        }
        const py::ssize_t reach = (a.shape(d) - 1) * a.strides(d);
        (reach < 0 ? first : last) += reach;
    }
    return {first, last};
}

// numpy.may_share_memory for two arrays: whether their byte ranges overlap.
bool may_share_memory(const py::array &a, const py::array &b) {
    const Span x = span_of(a);
    const Span y = span_of(b);
    return x.first < x.last && y.first < y.last && x.first < y.last && y.first < x.last;
}

// Whether any element of a float array (native byte order, any strides) is
// NaN or infinite. x * 0 is 0 for every finite x and NaN for NaN and both
// infinities, and a sum with a NaN term is NaN; eight independent sums per
// run keep the loop free of a long dependency chain.
template <typename T>
bool any_non_finite_of(const py::array &a) {
    constexpr int kLanes = 8;
    T lanes[kLanes] = {};
    T rest = 0;
    for_each_run(ArrayView(a), [&](const char *first, py::ssize_t count, py::ssize_t stride) {
        py::ssize_t i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            for (int k = 0; k < kLanes; ++k) {
                lanes[k] += load_cell<T>(first + (i + k) * stride) * T(0);
            }
        }
        for (; i < count; ++i) {
            rest += load_cell<T>(first + i * stride) * T(0);
        }
        return true;
    });
    for (T lane : lanes) {
        rest += lane;
    }
    return rest != rest;
}

// False only when the block certainly holds nothing to clean: integers and
// booleans hold no NaN or infinity, and float32/float64 blocks are scanned
// natively. Anything else (objects, float16, complex, ...) goes to the cleaner,
// whose errors are numpy's.
bool may_hold_non_finite(const py::array &a) {
    const py::dtype dtype = a.dtype();
    const char kind = dtype.kind();
    if (kind == 'b' || kind == 'i' || kind == 'u') {
        return false;
    }
    if (kind != 'f' || !has_native_byte_order(dtype) || a.ndim() < 1 || a.ndim() > 2) {
        return true;
    }
    if (dtype.itemsize() == 8) {
        return any_non_finite_of<double>(a);
    }
    if (dtype.itemsize() == 4) {
        return any_non_finite_of<float>(a);
    }
    return true;
}

// Whether every cell of an object array of one or two dimensions is a real
// number or None (a missing value): the interpreter's int, float and bool,
// numpy's integers, floats and bools, and other numbers.Real. Stops at the
// first other cell (a text, a complex number, ...).
bool holds_only_real_numbers(const py::array &a) {
    const auto cells = object_matrix(a, OneDimensional::kAsColumn);
    if (!cells) {
        return false;
    }
    py::object np = ns("np");
    py::tuple real_types =
        py::make_tuple(np.attr("integer"), np.attr("floating"), np.attr("bool_"),
                       import_from("numbers", "Real"));
    for (py::ssize_t j = 0; j < cells->columns; ++j) {
        for (py::ssize_t i = 0; i < cells->rows; ++i) {
            PyObject *peeked = cells->peek(i, j);
            if (peeked == nullptr || peeked == Py_None || PyFloat_Check(peeked) ||
                PyLong_Check(peeked)) {
                continue;  // a null cell reads as None
            }
            // Held through isinstance, which may run Python code (an ABC's
            // check, a __class__ property) that rewrites the array.
            const py::object cell = cells->hold(i, j);
            if (checked_status(PyObject_IsInstance(cell.ptr(), real_types.ptr())) == 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// --- shape and cleaning -----------------------------------------------------------------------

py::object clean_in_place(const py::object &block) {
    if (py::isinstance<py::array>(block) &&
        !may_hold_non_finite(py::reinterpret_borrow<py::array>(block))) {
        return block;  // nothing the cleaner would change
    }
    return ns("DataUtils").attr("replace_nan_and_inf")(block);
}

py::object clean_block(const py::object &block, Privacy privacy, const py::object &X) {
    const bool is_array = py::isinstance<py::array>(block);
    if (privacy == Privacy::own_result) {
        // The cleaning works in place: never in the caller's matrix (a
        // function may return its input or a view of it) nor in a read-only
        // array.
        py::object own = block;
        if (is_array) {
            py::array array = py::reinterpret_borrow<py::array>(block);
            const bool shares_with_caller =
                py::isinstance<py::array>(X) &&
                may_share_memory(array, py::reinterpret_borrow<py::array>(X));
            if (!array.writeable() || shares_with_caller) {
                own = without_memmap_class(block.attr("copy")());
            }
        }
        return clean_in_place(own);
    }
    if (is_array) {
        py::array array = py::reinterpret_borrow<py::array>(block);
        if (array.dtype().kind() == 'O' && holds_only_real_numbers(array)) {
            // An estimator working on objects returns numbers in objects:
            // as floats (a new array) the NaN test accepts them.
            return clean_in_place(block.attr("astype")(ns("np").attr("float64")));
        }
        if (!may_hold_non_finite(array)) {
            return block;
        }
    }
    return ns("DataUtils").attr("replace_nan_and_inf")(without_memmap_class(block.attr("copy")()));
}

namespace {

std::string type_name_of(const py::handle &value) {
    return py::str(py::type::of(value).attr("__name__"));
}

// A one-dimensional array as one column (a view); anything else unchanged.
py::object as_columns(const py::object &array) {
    if (py::len(array.attr("shape")) == 1) {
        return array[py::make_tuple(py::ellipsis(), py::none())];
    }
    return array;
}

// Shape::any_result
py::object normalise_result(const py::object &result) {
    const std::string kind = type_name_of(result);
    py::object array;
    if (kind == "csr_matrix") {
        array = result.attr("toarray")();
    } else if (kind == "tuple") {
        py::tuple items = py::reinterpret_borrow<py::tuple>(result);
        if (items.size() > 0 && type_name_of(items[0]) == "Series") {
            // Every item, not only the first two.
            py::object frame = ns("TGen").attr("get_df_from_tuple_of_series")(py::list(items));
            array = frame.attr("values");
        } else {
            py::list parts;
            for (py::handle item : items) {
                parts.append(as_columns(py::reinterpret_borrow<py::object>(item)));
            }
            array = ns("np").attr("concatenate")(parts, 1);
        }
    } else if (may_read_buffer(result)) {  // an ndarray or an np.memmap
        array = result;
    } else if (kind == "DataFrame" || kind == "Series") {
        array = result.attr("to_numpy")();
    } else {
        array = result.attr("toarray")();
    }
    return as_columns(array);
}

// Shape::values
py::object values_block(const py::object &result, const py::object &X, const char *who) {
    py::object block = result;
    if (!py::isinstance<py::array>(block)) {
        py::object pd = ns("pd");
        if (py::isinstance(block, pd.attr("DataFrame")) ||
            py::isinstance(block, pd.attr("Series"))) {
            block = block.attr("to_numpy")();
        } else if (is_scipy_sparse(block)) {
            // An estimator's answer to a sparse matrix (TAM reads one): the
            // new columns are an array, as the dense call's are.
            block = block.attr("toarray")();
        } else {
            block = ns("np").attr("asarray")(block);
        }
    }
    py::array array = py::reinterpret_borrow<py::array>(block);
    if (array.ndim() != 2) {
        // One value per row: one new column (a view of the result).
        block = block[py::make_tuple(py::ellipsis(), py::none())];
        array = py::reinterpret_borrow<py::array>(block);
    }
    py::tuple x_shape = X.attr("shape");
    const py::ssize_t rows = sized_index(py::int_(x_shape[0]), PyExc_OverflowError);
    if (array.ndim() != 2 || array.shape(0) != rows) {
        throw py::value_error(std::string(who) + ": the function returned " + type_name_of(result) +
                              " of shape " + std::string(py::str(block.attr("shape"))) +
                              " where one value per row of a " + std::to_string(rows) +
                              "-row matrix was expected");
    }
    return block;
}

}  // namespace

py::object new_block(const py::object &result, const py::object &X, Shape shape,
                     const char *who) {
    if (shape == Shape::values) {
        return clean_block(values_block(result, X, who), Privacy::own_result, X);
    }
    return clean_block(normalise_result(result), Privacy::never_written, X);
}

py::ssize_t block_width(const py::object &block) {
    py::tuple shape = block.attr("shape");
    return sized_index(py::int_(shape[1]), PyExc_OverflowError);
}

// --- names and descriptions -----------------------------------------------------------------

UniqueNames::UniqueNames(const py::object &existing_names) : used_(existing_names) {}

py::object UniqueNames::make(const py::object &proposed) {
    py::object name = proposed;
    if (used_.contains(proposed)) {
        // The clash rule of DataUtils; a set answers its membership test in O(1).
        name = ns("DataUtils").attr("get_unique_column_name")(proposed, used_);
    }
    used_.add(name);
    return name;
}

py::dict output_index_entry(py::ssize_t j) {
    py::dict entry;
    entry["output_index"] = py::int_(j);
    return entry;
}

py::dict function_node(const py::object &name, const py::list &params) {
    py::dict node;
    node[ns("JSON_FUNCTION_NAME_TOKEN")] = name;
    node[ns("JSON_TYPE_TOKEN")] = ns("JSON_TYPE_FUNCTION_VALUE");
    node[ns("JSON_PARAMETER_TOKEN")] = params;
    return node;
}

void NewColumns::add_function_outputs(const py::object &block, const py::object &name,
                                      const py::object &inner, const py::list &inputs,
                                      Outputs outputs) {
    const py::ssize_t width = block_width(block);
    add_function_outputs(width, block.attr("dtype"), name, inner, inputs, outputs);
}

void NewColumns::add_function_outputs(py::ssize_t width, const py::object &dtype,
                                      const py::object &name, const py::object &inner,
                                      const py::list &inputs, Outputs outputs) {
    for (py::ssize_t j = 0; j < width; ++j) {
        const bool several = width != 1;
        py::object numbered = several ? name + py::str("_") + py::str(py::int_(j)) : name;
        names_.append(unique_.make(numbered + inner));
        dtypes_.append(dtype);
        py::list params;
        if (several && outputs == Outputs::indexed_parameter) {
            params.append(output_index_entry(j));
        }
        for (py::handle input : inputs) {
            params.append(input);
        }
        const bool numbered_name = several && outputs == Outputs::numbered_function;
        descriptions_.append(function_node(numbered_name ? numbered : name, params));
    }
}

void NewColumns::add_leaves(const py::object &block, const py::object &name) {
    py::object leaf = ns("DataUtils").attr("get_json_for_name");
    py::object dtype = block.attr("dtype");
    const py::ssize_t width = block_width(block);
    for (py::ssize_t i = 0; i < width; ++i) {
        py::object new_name = unique_.make(name + py::str("_") + py::str(py::int_(i)));
        names_.append(new_name);
        dtypes_.append(dtype);
        descriptions_.append(leaf(new_name));
    }
}

void NewColumns::store(const py::object &self, StoreOrder order) const {
    if (order == StoreOrder::dtypes_first) {
        py::setattr(self, "new_column_dtypes_", dtypes_);
        py::setattr(self, "new_column_names_", names_);
    } else {
        py::setattr(self, "new_column_names_", names_);
        py::setattr(self, "new_column_dtypes_", dtypes_);
    }
    py::setattr(self, "new_column_as_json_objects_", descriptions_);
}

namespace {

// record_new_columns with the outputs of candidate i added by
// add_outputs(columns, i, name, inner, inputs).
template <typename AddOutputs>
void record_candidates(const py::object &self, const py::list &candidates, const char *separator,
                       AddOutputs &&add_outputs) {
    py::object name = self.attr("name");
    py::object col_names = self.attr("col_names_");
    py::object descriptions = self.attr("col_as_json_objects_");
    NewColumns columns(col_names);
    for (size_t i = 0; i < candidates.size(); ++i) {
        py::object candidate = candidates[i];
        py::list positions;
        if (py::isinstance<py::tuple>(candidate)) {
            positions = py::list(candidate);
        } else {
            positions.append(candidate);
        }
        py::list inputs;
        py::object inner = py::str("(");
        for (size_t k = 0; k < positions.size(); ++k) {
            py::object c = positions[k];
            inputs.append(descriptions[c]);
            if (k) {
                inner = inner + py::str(separator);
            }
            inner = inner + py::str(col_names[c]);
        }
        inner = inner + py::str(")");
        add_outputs(columns, i, name, inner, inputs);
    }
    columns.store(self);
}

}  // namespace

void record_new_columns(const py::object &self, const py::list &candidates,
                        const py::list &blocks, const char *separator) {
    record_candidates(self, candidates, separator,
                      [&](NewColumns &columns, size_t i, const py::object &name,
                          const py::object &inner, const py::list &inputs) {
                          columns.add_function_outputs(blocks[i], name, inner, inputs,
                                                       Outputs::indexed_parameter);
                      });
}

void record_one_column_each(const py::object &self, const py::list &candidates,
                           const py::object &dtype, const char *separator) {
    record_candidates(self, candidates, separator,
                      [&](NewColumns &columns, size_t, const py::object &name,
                          const py::object &inner, const py::list &inputs) {
                          columns.add_function_outputs(1, dtype, name, inner, inputs,
                                                       Outputs::indexed_parameter);
                      });
}

// --- join -----------------------------------------------------------------------------------

py::object join_new_columns(const py::object &self, const py::list &blocks, const py::object &X,
                            const py::object &return_new_cols_only, Join join, const char *who) {
    if (join == Join::base_class) {
        return self.attr("safe_computed_columns")(blocks, X, return_new_cols_only);
    }
    py::list parts;
    if (join == Join::one_block) {
        py::object block = blocks[0];
        if (truthy(return_new_cols_only)) {
            return block;
        }
        // numpy's concatenation reads X's cells as a dense array's.
        accept_input(X, who, SparseInput::kRefused, FrameInput::kTaken);
        return ns("np").attr("concatenate")(py::make_tuple(X, block), py::arg("axis") = 1);
    }
    for (py::handle block : blocks) {
        if (block_width(py::reinterpret_borrow<py::object>(block)) > 0) {
            parts.append(block);
        }
    }
    if (parts.empty()) {
        return self.attr("safe_computed_columns")(parts, X, return_new_cols_only);
    }
    if (!truthy(return_new_cols_only)) {
        accept_input(X, who, SparseInput::kRefused, FrameInput::kTaken);
        parts.insert(0, X);
    }
    return ns("np").attr("concatenate")(py::tuple(parts), py::arg("axis") = 1);
}

}  // namespace kestro::varnel::support
