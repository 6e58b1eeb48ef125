/*
 * Sorts the distinct values of a column into kinds and reduces the tallies to one kind. scan_kinds
 * checks that the values and their counts line up, reads the counts natively or from an int64
 * copy, and picks a loop by dtype; each value goes to one Scanner, whose tallies, running kind and
 * list of plain-text positions carry over from one position to the next. A text scan can stop
 * early at a missing-value marker, so later values are never tallied. decide_kind is then run on
 * the returned KindScan and chooses the column's kind from the counts per kind.
 */
#include "quendry/kind_scan.hpp"

#include "common/array/column_view.hpp"
#include "common/py/namespace.hpp"
#include "common/text/number_text.hpp"

#include <cmath>
#include <string>
#include <unordered_set>
#include <utility>

namespace kestro::quendry {
namespace {

// --- state of one scan ---------------------------------------------------------

class Scanner {
   public:
    // counts points at the first count and count_stride is in bytes, so the count for position i
    // is read at byte offset i * count_stride.
    Scanner(const KindTests &tests, std::int64_t (*count_at)(const char *, py::ssize_t),
            const char *counts, py::ssize_t count_stride)
        : tests_(tests), count_at_(count_at), counts_(counts), count_stride_(count_stride) {}

    // Classifies the value at position i; false when the scan ends there.
    bool text(py::ssize_t i, PyObject *v) {
        // A marker ends the scan only after some non-missing value has been seen, so a leading ""
        // is tallied as an ordinary char string. Example: "3" then "" stops at position 1, and
        // new_marker becomes 1.
        if (found_nonmissing_ && is_new_marker(v)) {
            scan.new_marker = i;
            return false;
        }
        Kind found = kCharStr;
        scan.running = kCharStr;
        // The two text tests cannot both match, because one needs a '.' and the other forbids it:
        // "7" is an int text and "7.5" a float text.
        if (reads_as_int(v) && !text_contains_ascii(v, '.')) {
            found = scan.running = kIntStr;
            capture_before(i);
            found_nonmissing_ = scan.found_int_str = true;
        }
        if (reads_as_float(v) && text_contains_ascii(v, '.')) {
            found = scan.running = kFloatStr;
            capture_before(i);
            found_nonmissing_ = scan.found_float_str = true;
        }
        if (found == kCharStr) {
            // Plain texts that come after a numeric text are listed once each; listed_ keeps out
            // positions that capture_before has already added.
            if ((scan.found_int_str || scan.found_float_str) && listed_.insert(i).second) {
                scan.plain_texts.push_back(i);
            }
            found_string_ = true;
        }
        tally(i, found);
        return true;
    }

    // Native floats set found_nonmissing_ inside classify_float, so a column that holds only
    // floats can still end a later text scan at a marker.
    void floating(py::ssize_t i, double v) { tally(i, classify_float(v)); }

    void fixed(py::ssize_t i, Kind kind) {
        scan.running = kind;
        found_nonmissing_ = true;
        tally(i, kind);
    }

    // Any other object: the float, integer and boolean tests in turn, each
    // overriding the one before.
    void object(py::ssize_t i, PyObject *v) {
        // PyLong_Check also accepts bool, so a bool passes the integer test first and the boolean
        // test then overrides it. A float that is also numbers.Integral ends up as kIntNum.
        Kind found = kUnknown;
        if (PyFloat_Check(v)) {
            found = classify_float(PyFloat_AS_DOUBLE(v));
        }
        if (is_integer_value(v)) {
            found = scan.running = kIntNum;
            found_nonmissing_ = true;
        }
        if (is_boolean_value(v)) {
            found = scan.running = kBoolean;
            found_nonmissing_ = true;
        }
        tally(i, found);
    }

    KindScan scan;

   private:
    // A finite whole value such as 2.0 gives kFloatIntNum, and 2.5, NaN or inf give kFloatNum. The
    // running kind drops from kFloatNum to kFloatIntNum only when it was not already kFloatNum.
    Kind classify_float(double v) {
        found_nonmissing_ = true;
        if (std::isfinite(v) && std::floor(v) == v) {
            if (scan.running != kFloatNum) {
                scan.running = kFloatIntNum;
            }
            return kFloatIntNum;
        }
        scan.running = kFloatNum;
        return kFloatNum;
    }

    // v must be a str here. Only the empty text or a single character that is not alphanumeric,
    // such as "?" or "-", counts as a marker.
    bool is_new_marker(PyObject *v) const {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(v);
        if (length == 0) {
            return true;
        }
        return length == 1 && !Py_UNICODE_ISALNUM(PyUnicode_READ_CHAR(v, 0));
    }

    bool reads_as_int(PyObject *v) const {
        // When the caller supplies no isint or isfloat callable (None), the built-in text tests
        // are used; otherwise the Python callable decides, and it may run arbitrary code.
        return tests_.isint.is_none() ? text_reads_as_int(v)
                                      : truthy(tests_.isint(py::handle(v)));
    }
    bool reads_as_float(PyObject *v) const {
        return tests_.isfloat.is_none() ? text_reads_as_float(v)
                                        : truthy(tests_.isfloat(py::handle(v)));
    }

    // The plain texts before the first numeric text are the distinct values
    // before it.
    void capture_before(py::ssize_t i) {
        // This runs only at the first numeric text, and only if a plain text came before it; every
        // earlier position is then listed. Example: "a", "b", "7" gives plain_texts [0, 1].
        if (!scan.found_int_str && !scan.found_float_str && found_string_) {
            scan.plain_texts.clear();
            listed_.clear();
            for (py::ssize_t k = 0; k < i; ++k) {
                scan.plain_texts.push_back(k);
                listed_.insert(k);
            }
        }
    }

    bool isinstance(PyObject *v, const py::object &type) const {
        return checked_status(PyObject_IsInstance(v, type.ptr())) == 1;
    }
    bool is_integer_value(PyObject *v) const {
        return PyLong_Check(v) || isinstance(v, tests_.numpy_integer) ||
               isinstance(v, tests_.numbers_integral);
    }
    bool is_boolean_value(PyObject *v) {
        PyTypeObject *type = Py_TYPE(v);
        // Whether str(type) contains "bool" is cached per type, for example "<class 'bool'>", and
        // a scan over many values of one type searches that text once. The numpy bool isinstance
        // test is still asked for each value.
        for (const auto &[known, answer] : bool_types_) {
            if (known.ptr() == reinterpret_cast<PyObject *>(type)) {
                return answer || isinstance(v, tests_.numpy_bool);
            }
        }
        // The type is held with its answer, so that its address cannot be
        // taken by another type while the scan runs.
        py::object held = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(type));
        const std::string text = py::str(held);
        const bool answer = text.find("bool") != std::string::npos;
        bool_types_.emplace_back(std::move(held), answer);
        return answer || isinstance(v, tests_.numpy_bool);
    }

    void tally(py::ssize_t i, Kind kind) {
        ++scan.count[kind];
        // count holds how many distinct values have each kind, and weighted holds how many rows
        // have it.
        scan.weighted[kind] += count_at_(counts_, i * count_stride_);
    }

    const KindTests &tests_;
    std::int64_t (*count_at_)(const char *, py::ssize_t);
    const char *counts_;
    py::ssize_t count_stride_;
    bool found_nonmissing_ = false;
    bool found_string_ = false;
    std::unordered_set<py::ssize_t> listed_;
    std::vector<std::pair<py::object, bool>> bool_types_;
};

template <typename T>
std::int64_t read_count(const char *base, py::ssize_t offset) {
    return static_cast<std::int64_t>(load_cell<T>(base + offset));
}

using CountReader = std::int64_t (*)(const char *, py::ssize_t);

CountReader count_reader(const CellType &type) {
    // A byte-swapped or non-integer counts dtype gives null, and scan_kinds then reads the counts
    // from an int64 copy. The default branch covers itemsize 8.
    if (type.swapped || (type.family != CellFamily::Signed && type.family != CellFamily::Unsigned)) {
        return nullptr;
    }
    const bool is_signed = type.family == CellFamily::Signed;
    switch (type.itemsize) {
        case 1: return is_signed ? &read_count<std::int8_t> : &read_count<std::uint8_t>;
        case 2: return is_signed ? &read_count<std::int16_t> : &read_count<std::uint16_t>;
        case 4: return is_signed ? &read_count<std::int32_t> : &read_count<std::uint32_t>;
        default: return is_signed ? &read_count<std::int64_t> : &read_count<std::uint64_t>;
    }
}

}  // namespace

KindScan scan_kinds(const py::array &values_in, const py::array &counts_in,
                    const KindTests &tests) {
    auto values = typed_column(values_in);
    auto counts = typed_column(counts_in);
    if (!values || !counts || counts->size != values->size) {
        throw py::value_error("the distinct values and their counts must be one-dimensional "
                              "arrays of the same length");
    }
    py::array held_counts;  // the counts as int64, when they are read from a copy
    CountReader reader = count_reader(counts->type);
    if (!reader) {
        // held_counts keeps the int64 copy alive for as long as counts and the Scanner point into
        // its memory.
        held_counts = py::array::ensure(counts_in.attr("astype")("int64"));
        counts = typed_column(held_counts);
        reader = &read_count<std::int64_t>;
        if (!counts || counts->size != values->size) {
            throw py::value_error("the counts did not convert to int64");
        }
    }
    // The values as objects, when they are read from a copy. (A py::object:
    // a default py::array is an empty array, not a missing one.)
    py::object held_values;
    const char kind = values_in.dtype().kind();
    // Fixed-width unicode and bytes arrays are read as object arrays, so each value arrives as a
    // str or bytes object; bytes are then sorted by object(), not text().
    if (kind == 'U' || kind == 'S') {
        held_values = py::array::ensure(values_in.attr("astype")("O"));
        values = typed_column(held_values);
        if (!values || counts->size != values->size) {
            throw py::value_error("the distinct values did not convert to objects");
        }
    }
    Scanner scanner(tests, reader, counts->data, counts->stride);
    const py::ssize_t n = values->size;
    const CellType &type = values->type;
    if (values->holds_objects()) {
        const ObjectColumnView cells = values->objects();
        // The values lie anywhere in memory: each object, and the start of
        // a short text's characters, is asked for a few values ahead.
        constexpr py::ssize_t kAhead = 16;
        // The prefetch only affects speed: it touches the object a fixed distance ahead and the
        // cache line after its start, and it never changes the result.
        for (py::ssize_t i = 0; i < n; ++i) {
            if (i + kAhead < n) {
                if (const char *ahead = reinterpret_cast<const char *>(cells.peek(i + kAhead))) {
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead + 63);
                }
            }
            PyObject *v = cells.peek(i);  // borrowed for the type tests
            // An empty object slot is classified as None.
            if (v == nullptr) {
                v = Py_None;
            }
            // Exact float, bool and int cells are sorted without holding a reference. Their
            // subclasses fall through to object(), where the isinstance tests apply.
            if (PyFloat_CheckExact(v)) {
                scanner.floating(i, PyFloat_AS_DOUBLE(v));
                continue;
            }
            if (PyBool_Check(v)) {
                scanner.fixed(i, kBoolean);
                continue;
            }
            if (PyLong_CheckExact(v)) {
                scanner.fixed(i, kIntNum);
                continue;
            }
            // Texts and other objects are held while they are classified: the
            // text tests, int() and float(), isinstance and the type's text
            // may run Python code that rewrites the array.
            const py::object held = cells.hold(i);
            if (PyUnicode_Check(held.ptr())) {
                if (!scanner.text(i, held.ptr())) {
                    break;
                }
            } else {
                scanner.object(i, held.ptr());
            }
        }
    } else if (type.is(CellFamily::Float, 8) && !type.swapped) {
        for (py::ssize_t i = 0; i < n; ++i) {
            scanner.floating(i, values->at<double>(i));
        }
    } else if (type.family == CellFamily::Signed || type.family == CellFamily::Unsigned) {
        // Every integer cell is kIntNum whatever its value, so these values are never read.
        for (py::ssize_t i = 0; i < n; ++i) {
            scanner.fixed(i, kIntNum);
        }
    } else if (type.family == CellFamily::Bool) {
        for (py::ssize_t i = 0; i < n; ++i) {
            scanner.fixed(i, kBoolean);
        }
    } else {
        // Other dtypes: classify the scalar numpy hands out for each value.
        const py::object &array = held_values ? held_values : static_cast<const py::object &>(values_in);
        for (py::ssize_t i = 0; i < n; ++i) {
            py::object v = array[py::int_(i)];
            if (PyUnicode_Check(v.ptr())) {
                if (!scanner.text(i, v.ptr())) {
                    break;
                }
            } else {
                scanner.object(i, v.ptr());
            }
        }
    }
    // After an early break, the positions past the marker are absent from the tallies.
    return std::move(scanner.scan);
}

Kind decide_kind(const KindScan &scan, bool &keep_plain_texts) {
    // When one non-missing kind is present, that kind is chosen. With none, the result is kMissing
    // if any were counted, otherwise kUnknown. In mixed columns char strings win, unless there is
    // exactly one of them or a marker was seen; then a float or int string wins and
    // keep_plain_texts is set, and any float number overrides everything. Example: IntStr 5 with
    // CharStr 1 gives kIntStr with plain texts kept, and IntNum with FloatIntNum gives kUnknown.
    keep_plain_texts = false;
    auto found = [&](Kind k) { return scan.count[k] > 0; };
    int kinds = 0;
    Kind only = kUnknown;
    for (int k = 0; k < kKindCount; ++k) {
        if (k != kMissing && scan.count[k] > 0) {
            ++kinds;
            only = static_cast<Kind>(k);
        }
    }
    if (kinds == 0) {
        return scan.count[kMissing] > 0 ? kMissing : kUnknown;
    }
    if (kinds == 1) {
        return only;
    }
    Kind decided = kUnknown;
    if (found(kCharStr)) {
        decided = kCharStr;
        if (scan.count[kCharStr] == 1 || scan.new_marker >= 0) {
            if (found(kFloatStr)) {
                decided = kFloatStr;
                keep_plain_texts = true;
            } else if (found(kIntStr)) {
                decided = kIntStr;
                keep_plain_texts = true;
            }
        }
    } else if (found(kFloatStr)) {
        decided = kFloatStr;
    }
    if (found(kFloatNum)) {
        decided = kFloatNum;
    }
    return decided;
}

}  // namespace kestro::quendry
