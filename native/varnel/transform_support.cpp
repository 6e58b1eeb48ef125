#include "varnel/transform_support.hpp"

#include <cmath>
#include <string>

#include <pybind11/numpy.h>

#include "common/array_walk.hpp"
#include "common/arrays.hpp"
#include "common/namespace.hpp"

namespace kestro::varnel::support {

bool assertions_enabled() { return truthy(builtin("__debug__")); }

void raise_assertion_error() {
    PyErr_SetNone(PyExc_AssertionError);
    throw py::error_already_set();
}

void require_matrix(const py::object &X, const char *who) {
    // Objects without `ndim` (lists, ...) meet the Part's own indexing errors.
    if (!py::hasattr(X, "ndim")) {
        return;
    }
    py::object ndim = X.attr("ndim");
    if (!ndim.equal(py::int_(2))) {
        throw py::value_error(std::string(who) + " expects a two-dimensional matrix; got " +
                              std::string(py::str(ndim)) + " dimension(s)");
    }
}

void store_fit_metadata(const py::object &self, py::object col_names, py::object col_dtypes,
                        py::object col_as_json_objects) {
    if (col_names.is_none()) {
        col_names = self.attr("col_names");
    }
    if (col_dtypes.is_none()) {
        col_dtypes = self.attr("col_dtypes");
    }
    if (col_as_json_objects.is_none()) {
        py::object stored = self.attr("col_as_json_objects");
        if (stored.is_none() && !col_names.is_none()) {
            py::object leaf = ns("DataUtils").attr("get_json_for_name");
            py::list leaves;
            for (py::handle name : col_names) {
                leaves.append(leaf(name));
            }
            col_as_json_objects = leaves;
        } else {
            col_as_json_objects = stored;
        }
    }
    py::setattr(self, "col_names", col_names);
    py::setattr(self, "col_dtypes", col_dtypes);
    py::setattr(self, "col_names_", col_names);
    py::setattr(self, "col_dtypes_", col_dtypes);
    py::setattr(self, "col_as_json_objects_", col_as_json_objects);
}

void start_fit(const py::object &self, const py::object &X, const char *who,
               const py::object &col_names, const py::object &col_dtypes,
               const py::object &col_as_json_objects) {
    require_matrix(X, who);
    store_fit_metadata(self, col_names, col_dtypes, col_as_json_objects);
}

py::object capped_candidates(const py::object &self, const py::object &descriptor) {
    py::object tgraph = self.attr("tgraph");
    if (tgraph.is_none()) {
        return py::none();
    }
    py::object cap = tgraph.attr("max_feature_generate_one_node");
    if (cap.is_none()) {
        return py::none();
    }
    return self.attr("reduce_count_of_candidates_from_search_space_descriptor")(descriptor, cap);
}

void check_enumeration(const py::object &self, const py::object &df, const py::object &col_names,
                       const py::object &col_dtypes, size_t count) {
    if (!assertions_enabled()) {
        return;
    }
    py::object descriptor = self.attr("get_candidates_space_descriptor")(df, col_names, col_dtypes);
    if (!descriptor.attr("get_size")().equal(py::int_(count))) {
        raise_assertion_error();
    }
}

// --- eligibility ----------------------------------------------------------------

bool dtype_matches(const py::object &datatypes, const py::object &dtype_text) {
    return contains(ns("resolve_basic_datatypes")(datatypes), dtype_text);
}

// Functions of prandel and zorvel that read a column's name (or, for
// date_extract, pandas' date accessors) and so need a named Series.
bool function_needs_named_series(const py::object &fun) {
    py::object prandel = ns("prandel");
    for (const char *name : {"is_epoch", "is_distance", "is_latitude", "is_longitude"}) {
        if (fun.is(prandel.attr(name))) {
            return true;
        }
    }
    return fun.is(ns("zorvel").attr("date_extract"));
}


py::bool_ all_constraints_satisfied(const py::object &feat_constraints, const py::object &tgraph,
                                    const py::object &column, const py::object &col_name) {
    const bool has_graph = !tgraph.is_none();
    py::object named;  // built on the first predicate that needs it
    for (py::handle item : feat_constraints) {
        py::object predicate = py::reinterpret_borrow<py::object>(item);
        py::object predicate_name = predicate.attr("__name__");
        py::object answer;
        if (has_graph &&
            truthy(tgraph.attr("fcache_contains_key")(predicate_name, col_name))) {
            answer = tgraph.attr("does_col_satisfy_fc")(predicate_name, col_name);
        } else {
            if (function_needs_named_series(predicate)) {
                if (!named) {
                    named = named_series(column, col_name);
                }
                answer = predicate(named);
            } else {
                answer = predicate(column);
            }
            if (has_graph) {
                tgraph.attr("add_to_fc_cache")(predicate_name, col_name, answer);
            }
        }
        if (answer.ptr() == Py_False) {
            return py::bool_(false);
        }
    }
    return py::bool_(true);
}

// --- columns --------------------------------------------------------------------

namespace {

// The recorded dtype as a numpy dtype when it is a numeric one (signed or
// unsigned integers, floats); None otherwise.
py::object numeric_recorded_dtype(const py::object &recorded) {
    py::object dtype;
    try {
        dtype = ns("np").attr("dtype")(recorded);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_Exception)) {
            throw;
        }
        return py::none();
    }
    const std::string kind = py::str(dtype.attr("kind"));
    if (kind == "i" || kind == "u" || kind == "f") {
        return dtype;
    }
    return py::none();
}

}  // namespace

bool holds_objects(const py::object &X) {
    if (py::isinstance<py::array>(X)) {
        return py::reinterpret_borrow<py::array>(X).dtype().kind() == 'O';
    }
    py::object dtype = py::getattr(X, "dtype", py::none());
    if (dtype.is_none() || !py::hasattr(dtype, "kind")) {
        return false;
    }
    return std::string(py::str(dtype.attr("kind"))) == "O";
}

py::object column_of(const py::object &X, py::ssize_t j, const py::object &recorded_dtypes) {
    py::object column = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
    if (recorded_dtypes.is_none() || !holds_objects(X)) {
        return column;
    }
    // A mixed frame's values: a numeric column reaches predicates and
    // functions in its own dtype, as it would from a numeric matrix.
    py::object dtype = numeric_recorded_dtype(recorded_dtypes[py::int_(j)]);
    if (dtype.is_none()) {
        return column;
    }
    return column.attr("astype")(dtype);
}

py::object columns_of(const py::object &X, const py::list &ids,
                      const py::object &recorded_dtypes) {
    if (recorded_dtypes.is_none() || !holds_objects(X) || ids.empty()) {
        return column_slice(X, ids);
    }
    // Converted only when every column is numeric: one array holds one dtype,
    // and a text column keeps the whole slice in objects.
    // Through the list's iterator, as Python's `for` does: `ids` may be the
    // estimator's own list, and the lookups run Python code.
    for (py::handle id : py::iter(ids)) {
        if (numeric_recorded_dtype(recorded_dtypes[id]).is_none()) {
            return column_slice(X, ids);
        }
    }
    py::list columns;
    for (py::handle id : py::iter(ids)) {
        columns.append(column_of(X, py::cast<py::ssize_t>(id), recorded_dtypes));
    }
    // Side by side in the columns' common dtype, as a numeric frame's values.
    return ns("np").attr("column_stack")(columns);
}

py::object named_series(const py::object &column, const py::object &name) {
    return ns("pd").attr("Series")(column, py::arg("name") = name, py::arg("copy") = false);
}

// --- new blocks -----------------------------------------------------------------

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

}  // namespace

py::object clean_in_place(const py::object &block) {
    if (py::isinstance<py::array>(block) &&
        !may_hold_non_finite(py::reinterpret_borrow<py::array>(block))) {
        return block;  // nothing the cleaner would change
    }
    return ns("DataUtils").attr("replace_nan_and_inf")(block);
}

py::object clean_new_block(const py::object &result, const py::object &X, const char *who) {
    py::object block = result;
    if (!py::isinstance<py::array>(block)) {
        py::object pd = ns("pd");
        if (py::isinstance(block, pd.attr("DataFrame")) ||
            py::isinstance(block, pd.attr("Series"))) {
            block = block.attr("to_numpy")();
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
    const py::ssize_t rows = py::int_(x_shape[0]);
    if (array.ndim() != 2 || array.shape(0) != rows) {
        throw py::value_error(std::string(who) + ": the function returned " +
                              std::string(py::str(py::type::of(result).attr("__name__"))) +
                              " of shape " + std::string(py::str(block.attr("shape"))) +
                              " where one value per row of a " + std::to_string(rows) +
                              "-row matrix was expected");
    }
    // The cleaning works in place: never in the caller's matrix (a function
    // may return its input or a view of it) nor in a read-only array.
    const bool shares_with_caller =
        py::isinstance<py::array>(X) &&
        may_share_memory(array, py::reinterpret_borrow<py::array>(X));
    if (!array.writeable() || shares_with_caller) {
        block = block.attr("copy")();
    }
    return clean_in_place(block);
}

py::ssize_t block_width(const py::object &block) {
    py::tuple shape = block.attr("shape");
    return py::int_(shape[1]);
}

// --- naming and descriptions --------------------------------------------------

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

void describe_block(const py::object &block, const py::object &name, const py::object &inner,
                    const py::list &inputs, UniqueNames &names, py::list &out_names,
                    py::list &out_dtypes, py::list &out_descriptions) {
    const py::ssize_t width = block_width(block);
    py::object dtype = block.attr("dtype");
    if (width == 1) {
        out_names.append(names.make(name + inner));
        out_dtypes.append(dtype);
        py::list params;
        for (py::handle input : inputs) {
            params.append(input);
        }
        out_descriptions.append(function_node(name, params));
        return;
    }
    for (py::ssize_t j = 0; j < width; ++j) {
        py::object proposed = name + py::str("_") + py::str(py::int_(j)) + inner;
        out_names.append(names.make(proposed));
        out_dtypes.append(dtype);
        py::list params;
        params.append(output_index_entry(j));
        for (py::handle input : inputs) {
            params.append(input);
        }
        out_descriptions.append(function_node(name, params));
    }
}

void record_new_columns(const py::object &self, const py::list &candidates,
                        const py::list &blocks, const char *separator) {
    py::object name = self.attr("name");
    py::object col_names = self.attr("col_names_");
    py::object descriptions = self.attr("col_as_json_objects_");
    UniqueNames unique(col_names);
    py::list names, dtypes, jsons;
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
        describe_block(blocks[i], name, inner, inputs, unique, names, dtypes, jsons);
    }
    store_new_columns(self, names, dtypes, jsons);
}

void store_new_columns(const py::object &self, const py::list &names, const py::list &dtypes,
                       const py::list &jsons) {
    py::setattr(self, "new_column_names_", names);
    py::setattr(self, "new_column_dtypes_", dtypes);
    py::setattr(self, "new_column_as_json_objects_", jsons);
}

py::list namestr(const py::object & /*self*/, const py::object &obj, const py::object &namespace_) {
    py::list keys;
    for (py::handle key : namespace_) {
        if (py::object(namespace_[key]).is(obj)) {
            keys.append(key);
        }
    }
    return keys;
}

// --- pool -----------------------------------------------------------------------

py::list pool_map(const py::object &method, const py::list &items, const py::object &X,
                  const py::object &n_jobs) {
    if (items.empty()) {
        return py::list();
    }
    py::object processes = n_jobs;
    if (PyLong_Check(n_jobs.ptr()) && n_jobs.equal(py::int_(-1))) {
        processes = py::none();  // one worker per CPU
    }
    py::list tasks;
    for (py::handle item : items) {
        tasks.append(py::make_tuple(item, X));
    }
    py::object mp = ns("multiprocessing");
    // One chunk per worker: the matrix is pickled once per chunk, and the
    // per-item work of these transforms is uniform.
    const py::ssize_t workers =
        processes.is_none() ? py::int_(mp.attr("cpu_count")()) : py::int_(processes);
    const py::ssize_t count = static_cast<py::ssize_t>(tasks.size());
    const py::ssize_t chunksize = workers > 0 ? (count + workers - 1) / workers : 1;
    py::object pool = mp.attr("Pool")(processes);
    pool.attr("__enter__")();
    py::object results;
    try {
        results = pool.attr("starmap")(method, tasks, chunksize);
    } catch (py::error_already_set &error) {
        pool.attr("__exit__")(error.type(), error.value(), error.trace());
        throw;
    } catch (...) {
        pool.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    pool.attr("__exit__")(py::none(), py::none(), py::none());
    return py::list(results);
}

void print_two(const py::object &first, const py::object &second) {
    py::object print = builtin("print");
    print(first);
    print(second);
}

}  // namespace kestro::varnel::support

// --- results of estimators and n-ary functions ------------------------------------

namespace kestro::varnel::support {

namespace {

std::string type_name_of(const py::handle &value) {
    return py::str(py::type::of(value).attr("__name__"));
}

// Whether every cell of an object array of one or two dimensions is a real
// number or None (a missing value): the interpreter's int, float and bool,
// numpy's integers, floats and bools, and other numbers.Real. Stops at the
// first other cell (a text, a complex number, ...).
bool holds_only_real_numbers(const py::array &a) {
    if (a.ndim() < 1 || a.ndim() > 2) {
        return false;
    }
    const char *data = static_cast<const char *>(a.data());
    const py::ssize_t rows = a.shape(0);
    const py::ssize_t cols = a.ndim() == 2 ? a.shape(1) : 1;
    const py::ssize_t row_stride = a.strides(0);
    const py::ssize_t col_stride = a.ndim() == 2 ? a.strides(1) : 0;
    if (rows > 0 && cols > 0 && data == nullptr) {
        throw py::value_error("array has no data buffer");
    }
    py::object np = ns("np");
    py::tuple real_types =
        py::make_tuple(np.attr("integer"), np.attr("floating"), np.attr("bool_"),
                       py::module_::import("numbers").attr("Real"));
    for (py::ssize_t j = 0; j < cols; ++j) {
        for (py::ssize_t i = 0; i < rows; ++i) {
            const char *p = data + i * row_stride + j * col_stride;
            PyObject *peeked = peek_object_cell(p);
            if (peeked == nullptr || peeked == Py_None || PyFloat_Check(peeked) ||
                PyLong_Check(peeked)) {
                continue;  // a null cell reads as None
            }
            // Held through isinstance, which may run Python code (an ABC's
            // check, a __class__ property) that rewrites the array.
            const py::object cell = hold_object_cell(p);
            const int found = PyObject_IsInstance(cell.ptr(), real_types.ptr());
            if (found < 0) {
                throw py::error_already_set();
            }
            if (found == 0) {
                return false;
            }
        }
    }
    return true;
}

// A one-dimensional array as one column; anything else unchanged.
py::object as_columns(const py::object &array) {
    if (py::len(array.attr("shape")) == 1) {
        return array[py::make_tuple(py::ellipsis(), py::none())];
    }
    return array;
}

}  // namespace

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
    } else if (kind == "ndarray") {
        array = result;
    } else if (kind == "DataFrame" || kind == "Series") {
        array = result.attr("to_numpy")();
    } else {
        array = result.attr("toarray")();
    }
    return as_columns(array);
}

py::object clean_private(const py::object &block) {
    if (py::isinstance<py::array>(block)) {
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
    return ns("DataUtils").attr("replace_nan_and_inf")(block.attr("copy")());
}

py::object assemble_columns(const py::object &self, const py::list &blocks, const py::object &X,
                            const py::object &return_new_cols_only) {
    if (blocks.empty()) {
        return self.attr("safe_computed_columns")(blocks, X, return_new_cols_only);
    }
    py::list parts;
    if (!truthy(return_new_cols_only)) {
        parts.append(X);
    }
    for (py::handle block : blocks) {
        parts.append(block);
    }
    return ns("np").attr("concatenate")(py::tuple(parts), py::arg("axis") = 1);
}

}  // namespace kestro::varnel::support

// --- small pieces of every generating transform -------------------------------------

namespace kestro::varnel::support {

py::ssize_t column_count(const py::object &X) {
    py::tuple shape = X.attr("shape");
    return py::int_(shape[1]);
}

py::object column_slice(const py::object &X, const py::object &j) {
    return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}

py::str make_uid(const char *prefix, const py::object &name) {
    return py::str(py::str(prefix) + py::str(name) + py::str("_") +
                   py::str(ns("uuid").attr("uuid4")()));
}

void set_uid(const py::object &self, const char *prefix, const py::object &name) {
    py::str uid = make_uid(prefix, name);
    py::setattr(self, "uid", uid);
    py::setattr(self, "long_name", uid);
}

py::object attribute_or_none(const py::object &fun, const char *attribute) {
    try {
        return fun.attr(attribute);
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_AttributeError)) {
            throw;
        }
        return py::none();
    }
}

void store_column_description(const py::object &self, const py::object &col_names,
                              const py::object &col_dtypes, const py::object &col_as_json_objects) {
    py::setattr(self, "col_names", col_names);
    py::setattr(self, "col_dtypes", col_dtypes);
    py::setattr(self, "col_as_json_objects", col_as_json_objects);
}

py::object constraints_or_empty(const py::object &feat_constraints) {
    return feat_constraints.is_none() ? py::object(py::list()) : feat_constraints;
}

py::object estimator_name(const py::object &class_or_obj) {
    const bool is_class = PyType_Check(class_or_obj.ptr());
    return is_class ? class_or_obj.attr("__name__")
                    : py::type::of(class_or_obj).attr("__name__");
}

py::list exec_each(const py::object &self, const py::list &items, const py::object &X,
                   const py::object &n_jobs, bool on_pool) {
    if (on_pool) {
        return pool_map(self.attr("exec_tr"), items, X, n_jobs);
    }
    py::object exec_tr = self.attr("exec_tr");
    py::list results;
    // Through the list's iterator, as Python's `for` does: `items` may be the
    // estimator's own list, which exec_tr may change.
    for (py::handle item : py::iter(items)) {
        results.append(exec_tr(item, X));
    }
    return results;
}

}  // namespace kestro::varnel::support
