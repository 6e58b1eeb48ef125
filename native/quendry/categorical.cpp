// FCplus categorical and numerical column tests and the class counts.
//
// The counting rule counts distinct values with the shared native counter
// (numpy.unique's equality, stopping once the answer is known). The marker
// filter and the class counts walk the column natively: object columns cell
// by cell with the markers' own equality (texts matched by content), numeric
// columns over their memory. Null values are recognised with pandas' null
// test, so every NaN, None or NaT is the same missing value: it is dropped
// when the markers found hold a null marker, and forms one class when kept.
#include "quendry/column_support.hpp"
#include "quendry/fcplus_tests.hpp"

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/distinct.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/namespace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kestro::quendry {
namespace {

// --- numeric columns read over their memory ------------------------------------

// A one-dimensional bool, integer or float array in native byte order. Every
// cell reads as a 64-bit key that is equal exactly when numpy finds the cells
// equal (floats fold -0.0 into 0.0; NaN is reported separately).
class NumericColumn {
   public:
    enum class Kind { Bool, Int, UInt, Float };

    static std::optional<NumericColumn> of(const py::handle &values) {
        const auto cells = typed_column(values);
        if (!cells || cells->type.swapped || cells->type.is_long_double()) {
            return std::nullopt;
        }
        Kind k;
        switch (cells->type.family) {
            case CellFamily::Bool: k = Kind::Bool; break;
            case CellFamily::Signed: k = Kind::Int; break;
            case CellFamily::Unsigned: k = Kind::UInt; break;
            case CellFamily::Float: k = Kind::Float; break;
            default: return std::nullopt;
        }
        return NumericColumn(values, *cells, k);
    }

    py::ssize_t size() const { return cells_.size; }
    Kind kind() const { return kind_; }

    double as_double(py::ssize_t i) const {
        const char *p = cells_.cell(i);
        switch (kind_) {
            case Kind::Bool: return load_cell<std::uint8_t>(p) ? 1.0 : 0.0;
            case Kind::Int: return static_cast<double>(as_int(p));
            case Kind::UInt: return static_cast<double>(as_uint(p));
            case Kind::Float: break;
        }
        switch (cells_.type.itemsize) {
            case 2: return half_to_double(load_cell<std::uint16_t>(p));
            case 4: return static_cast<double>(load_cell<float>(p));
            default: return load_cell<double>(p);
        }
    }

    bool is_nan(py::ssize_t i) const { return kind_ == Kind::Float && std::isnan(as_double(i)); }

    // The equality key of a cell that is not NaN.
    std::uint64_t key(py::ssize_t i) const {
        const char *p = cells_.cell(i);
        switch (kind_) {
            case Kind::Bool: return load_cell<std::uint8_t>(p) ? 1 : 0;
            case Kind::Int: return static_cast<std::uint64_t>(as_int(p));
            case Kind::UInt: return as_uint(p);
            case Kind::Float: break;
        }
        double value = as_double(i);
        if (value == 0.0) {
            value = 0.0;
        }
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }

    // Whether the cell equals a Python number marker (int or float).
    bool equals(py::ssize_t i, const std::optional<std::int64_t> &int_marker, double float_marker) const {
        if (int_marker && kind_ != Kind::Float) {
            const char *p = cells_.cell(i);
            if (kind_ == Kind::UInt) {
                return *int_marker >= 0 && as_uint(p) == static_cast<std::uint64_t>(*int_marker);
            }
            if (kind_ == Kind::Int) {
                return as_int(p) == *int_marker;
            }
        }
        return as_double(i) == float_marker;
    }

   private:
    NumericColumn(const py::handle &array, const TypedColumnView &cells, Kind kind)
        : array_(py::reinterpret_borrow<py::object>(array)), cells_(cells), kind_(kind) {}

    // The integer cell at p, of the column's width, widened to 64 bits.
    template <typename Wide, typename I8, typename I16, typename I32>
    Wide widened(const char *p) const {
        switch (cells_.type.itemsize) {
            case 1: return load_cell<I8>(p);
            case 2: return load_cell<I16>(p);
            case 4: return load_cell<I32>(p);
            default: return load_cell<Wide>(p);
        }
    }
    std::int64_t as_int(const char *p) const {
        return widened<std::int64_t, std::int8_t, std::int16_t, std::int32_t>(p);
    }
    std::uint64_t as_uint(const char *p) const {
        return widened<std::uint64_t, std::uint8_t, std::uint16_t, std::uint32_t>(p);
    }

    py::object array_;  // keeps the cells alive
    TypedColumnView cells_;
    Kind kind_;
};

// The number markers of a marker container, when every marker is a text,
// bytes, None or a Python number; std::nullopt when some marker needs its own
// equality test.
struct NumberMarker {
    std::optional<std::int64_t> exact;
    double value;
};

std::optional<std::vector<NumberMarker>> number_markers(const py::object &markers) {
    const py::object items = checked(PySequence_Tuple(markers.ptr()));
    std::vector<NumberMarker> numbers;
    for (py::handle item : py::reinterpret_borrow<py::tuple>(items)) {
        PyObject *m = item.ptr();
        if (PyUnicode_Check(m) || PyBytes_Check(m) || m == Py_None) {
            continue;  // never equal to a number
        }
        if (PyFloat_Check(m)) {
            numbers.push_back({std::nullopt, PyFloat_AS_DOUBLE(m)});
        } else if (PyLong_Check(m)) {
            int overflow = 0;
            const long long v = checked_value(PyLong_AsLongLongAndOverflow(m, &overflow));
            if (overflow) {
                continue;  // beyond 64 bits: equal to no cell of these dtypes
            }
            numbers.push_back({static_cast<std::int64_t>(v), static_cast<double>(v)});
        } else {
            return std::nullopt;
        }
    }
    return numbers;
}

// Calls visit(value) with every entry of `column` in order: the cells of a
// one-dimensional object array read in place (each held while visit runs,
// since it may run Python code), otherwise the values column[i] gives.
template <typename Visit>
void for_each_entry(const py::object &column, const Visit &visit) {
    if (const auto cells = object_column(column)) {
        for (py::ssize_t i = 0; i < cells->size; ++i) {
            const py::object value = cells->hold(i);
            visit(value.ptr());
        }
        return;
    }
    const py::ssize_t rows = sized_index(py::int_(column.attr("shape")[py::int_(0)]), PyExc_OverflowError);
    for (py::ssize_t i = 0; i < rows; ++i) {
        const py::object value = column[py::int_(i)];
        visit(value.ptr());
    }
}

// The cells of a bool, integer or float column (whose buffer may be read,
// may_read_buffer) that are not among the markers, read over its memory and
// compared with the markers as numbers (NaN cells kept unless `drop_nulls`);
// declines for other columns, and for markers that need their own equality
// test.
std::optional<py::object> try_drop_number_markers(const py::object &column, const py::object &misslist,
                                                  bool drop_nulls) {
    if (general_paths_forced() || !may_read_buffer(column)) {
        return std::nullopt;
    }
    const auto numeric = NumericColumn::of(column);
    if (!numeric) {
        return std::nullopt;
    }
    const auto numbers = number_markers(misslist);
    if (!numbers) {
        return std::nullopt;
    }
    py::array_t<bool> keep(numeric->size());
    bool *out = keep.mutable_data();
    for (py::ssize_t i = 0; i < numeric->size(); ++i) {
        bool kept = true;
        if (numeric->is_nan(i)) {
            kept = !drop_nulls;
        } else {
            for (const NumberMarker &m : *numbers) {
                if (numeric->equals(i, m.exact, m.value)) {
                    kept = false;
                    break;
                }
            }
        }
        out[i] = kept;
    }
    return column[keep];
}

// The entries of the column that are not among the markers found, as
// np.asarray of them: nulls are dropped when a marker is null, other entries
// when they are in the marker list.
py::object without_markers(const py::object &y, const py::object &misslist) {
    const py::object isnull = checknull();
    const MarkerList markers = MarkerList::by_container(misslist);
    const bool drop_nulls = markers.holds_null(isnull);
    py::object column = y;
    if (py::isinstance<py::array>(y)) {
        const auto array = py::reinterpret_borrow<py::array>(y);
        if (array.ndim() == 2 && array.shape(1) == 1) {
            column = y.attr("reshape")(-1);  // its one-element rows, as cells
        }
    }
    if (auto numbers_kept = try_drop_number_markers(column, misslist, drop_nulls)) {
        return *numbers_kept;
    }
    py::list kept;
    const auto consider = [&](PyObject *value) {
        const bool missing = is_null_cell(value, isnull) ? drop_nulls : markers.contains(value);
        if (!missing) {
            checked_status(PyList_Append(kept.ptr(), value));
        }
    };
    for_each_entry(column, consider);
    return numpy().attr("asarray")(kept);
}

// --- class counts ------------------------------------------------------------------

// Classes in order of first occurrence: a representative value and a count.
struct Classes {
    std::vector<py::object> values;
    std::vector<double> counts;
    std::optional<std::size_t> null_class;

    std::size_t add(py::object value) {
        values.push_back(std::move(value));
        counts.push_back(0.0);
        return values.size() - 1;
    }
};

// Counts one more null value in its class, made from `make_value()` at the
// first null value.
template <typename MakeValue>
void count_null(Classes &classes, const MakeValue &make_value) {
    if (!classes.null_class) {
        classes.null_class = classes.add(make_value());
    }
    classes.counts[*classes.null_class] += 1.0;
}

// The classes of a bool, integer or float column (whose buffer may be read,
// may_read_buffer: a masked array's cells are not its buffer's), read over its
// memory with numpy's equality (NaN one null class); declines for other
// columns.
std::optional<Classes> try_count_number_classes(const py::object &y) {
    if (general_paths_forced() || !may_read_buffer(y)) {
        return std::nullopt;
    }
    const auto numeric = NumericColumn::of(y);
    if (!numeric) {
        return std::nullopt;
    }
    Classes classes;
    std::unordered_map<std::uint64_t, std::size_t> seen;
    for (py::ssize_t i = 0; i < numeric->size(); ++i) {
        const auto element = [&] { return py::object(y[py::int_(i)]); };
        if (numeric->is_nan(i)) {
            count_null(classes, element);
            continue;
        }
        const auto found = seen.find(numeric->key(i));
        if (found != seen.end()) {
            classes.counts[found->second] += 1.0;
            continue;
        }
        const std::size_t index = classes.add(element());
        seen.emplace(numeric->key(i), index);
        classes.counts[index] += 1.0;
    }
    return classes;
}

Classes count_classes(const py::object &y) {
    if (auto numbers = try_count_number_classes(y)) {
        return std::move(*numbers);
    }
    Classes classes;
    const py::object isnull = checknull();
    // Values as Python sees them: a dict keyed by the value finds its class
    // (hash, then equality, as collections.Counter does).
    py::dict seen;
    const auto count = [&](PyObject *value) {
        py::object keep = py::reinterpret_borrow<py::object>(value);
        if (is_null_cell(value, isnull)) {
            count_null(classes, [&] { return keep; });
            return;
        }
        const py::object found = dict_item(seen, keep);
        if (found.ptr()) {
            classes.counts[PyLong_AsSize_t(found.ptr())] += 1.0;
            return;
        }
        const std::size_t index = classes.add(keep);
        checked_status(PyDict_SetItem(seen.ptr(), value, py::int_(index).ptr()));
        classes.counts[index] += 1.0;
    };
    for_each_entry(y, count);
    return classes;
}

py::object categorical_answer(const py::object &y, const py::object &markers) {
    return fcplus("is_column_categorical")(y, py::arg("missing_values_reference_list") = markers);
}

}  // namespace

// --- counting rule ------------------------------------------------------------------

py::object is_num_column_categorical(const py::object &dfc, const py::object &uni_max,
                                     const py::object &uni_ratio) {
    accept_input(dfc, "FCplus.is_num_column_categorical", SparseInput::kRefused, FrameInput::kTaken);
    // The answer only depends on the distinct count up to max(uni_max, 5).
    std::size_t stop = kCountAll;
    if (PyLong_CheckExact(uni_max.ptr())) {
        int overflow = 0;
        const long long limit = PyLong_AsLongLongAndOverflow(uni_max.ptr(), &overflow);
        if (!overflow && limit < (1LL << 40)) {
            stop = static_cast<std::size_t>(std::max(limit, 5LL));
        }
    }
    std::size_t distinct = 0;
    try {
        distinct = count_distinct(numpy(), dfc, stop, general_paths_forced());
    } catch (py::error_already_set &error) {
        report_and_reraise(error, [&] {
            py::object print = builtin("print");
            print(py::str("exception ") + py::str(error.value()));
            print(py::type::of(dfc));
            print(dfc);
            print(pandas().attr("isnull")(dfc).attr("any")());
        });
    }
    const Py_ssize_t rows = checked_value(PyObject_Length(dfc.ptr()));
    if (rows == 0) {
        return py::bool_(false);  // an empty column is not categorical
    }
    const double ratio = static_cast<double>(distinct) / static_cast<double>(rows);
    const py::int_ count(distinct);
    const bool answer = (compares(count, uni_max, Py_LT) && compares(py::float_(ratio), uni_ratio, Py_LT)) ||
                        distinct == 2 || (distinct < 5 && rows < 30);
    return py::bool_(answer);
}

// --- kind-based tests -----------------------------------------------------------------

py::object is_column_categorical(const py::object &column, const py::object &missing_values_reference_list) {
    accept_input(column, "FCplus.is_column_categorical", SparseInput::kRefused, FrameInput::kTaken);
    // Read through one copy in this machine's byte order, if it is not in it.
    const py::object y = in_native_byte_order(column);
    const auto [misslist, dtype_str] = whatis_pair(y, resolve_markers(missing_values_reference_list));
    py::object flag = py::bool_(false);
    if (equals_text(dtype_str, "int_str") || equals_text(dtype_str, "char_str")) {
        flag = py::bool_(true);
    }
    if (equals_text(dtype_str, "int_num") || equals_text(dtype_str, "float_int_num")) {
        py::object values = truthy(misslist) ? without_markers(y, misslist) : y;
        flag = fcplus("is_num_column_categorical")(values, py::arg("uni_max") = 100,
                                                   py::arg("uni_ratio") = 0.1);
    }
    return flag;
}

py::object is_column_not_categorical(const py::object &dfc, const py::object &missing_values_reference_list) {
    accept_input(dfc, "FCplus.is_column_not_categorical", SparseInput::kRefused, FrameInput::kTaken);
    return py::bool_(!truthy(categorical_answer(dfc, missing_values_reference_list)));
}

py::object is_numerical(const py::object &y, const py::object &missing_values_reference_list) {
    accept_input(y, "FCplus.is_numerical", SparseInput::kRefused, FrameInput::kTaken);
    return py::bool_(!truthy(categorical_answer(y, missing_values_reference_list)));
}

py::object is_dataset_for_classification(const py::object &y, const py::object &,
                                         const py::object &missing_values_reference_list) {
    accept_input(y, "FCplus.is_dataset_for_classification", SparseInput::kRefused, FrameInput::kTaken);
    return categorical_answer(y, missing_values_reference_list);
}

py::object is_column_categorical_mult_cats(const py::object &dfc,
                                           const py::object &missing_values_reference_list) {
    accept_input(dfc, "FCplus.is_column_categorical_mult_cats", SparseInput::kRefused, FrameInput::kTaken);
    py::object answer = categorical_answer(dfc, missing_values_reference_list);
    if (!truthy(answer)) {
        return answer;
    }
    // Distinct values of the whole column, markers included; the null values
    // are one more value, however many kinds of null there are.
    py::object np = numpy();
    py::object values = np.attr("asarray")(dfc);
    py::object nulls = pandas().attr("isnull")(values);
    std::size_t distinct;
    if (truthy(nulls.attr("any")())) {
        distinct = count_distinct(np, values[~nulls], 3, general_paths_forced()) + 1;
    } else {
        distinct = count_distinct(np, values, 3, general_paths_forced());
    }
    return py::bool_(distinct > 2);
}

py::object is_column_missing(const py::object &column, const py::object &missing_values_reference_list) {
    accept_input(column, "FCplus.is_column_missing", SparseInput::kRefused, FrameInput::kTaken);
    const auto [misslist, dtype_str] = whatis_pair(column, resolve_markers(missing_values_reference_list));
    return py::bool_(truthy(misslist));
}

py::object is_column_string(const py::object &column, const py::object &missing_values_reference_list) {
    accept_input(column, "FCplus.is_column_string", SparseInput::kRefused, FrameInput::kTaken);
    const auto [misslist, dtype_str] = whatis_pair(column, resolve_markers(missing_values_reference_list));
    return py::bool_(equals_text(dtype_str, "char_str"));
}

// --- class counts --------------------------------------------------------------------

py::list getClasses(const py::object &column, const py::object &exclude_missing_class_flag,
                    const py::object &missing_values_reference_list) {
    accept_input(column, "FCplus.getClasses", SparseInput::kRefused, FrameInput::kTaken);
    // Read through one copy in this machine's byte order, if it is not in it.
    const py::object y = in_native_byte_order(column);
    const auto [misslist, dtype_str] = whatis_pair(y, resolve_markers(missing_values_reference_list));
    const bool exclude = truthy(misslist) && truthy(exclude_missing_class_flag);
    Classes classes = count_classes(y);
    std::optional<MarkerList> markers;
    bool drop_nulls = false;
    if (exclude) {
        markers.emplace(MarkerList::by_container(misslist));
        drop_nulls = markers->holds_null(checknull());
    }
    py::list result;
    for (std::size_t k = 0; k < classes.values.size(); ++k) {
        const py::object &value = classes.values[k];
        if (exclude) {
            const bool is_null_class = classes.null_class && *classes.null_class == k;
            if (is_null_class ? drop_nulls : markers->contains(value.ptr())) {
                continue;
            }
        }
        result.append(py::make_tuple(value, classes.counts[k]));
    }
    return result;
}

}  // namespace kestro::quendry
