#include "tolvane/labeler_columns.hpp"

#include <utility>

#include "common/array/array_walk.hpp"
#include "common/data_utils.hpp"
#include "common/markers.hpp"
#include "common/py/errors.hpp"
#include "common/py/module.hpp"
#include "common/py/namespace.hpp"
#include "common/text/text_compare.hpp"

namespace kestro::tolvane {
namespace {

// A pandas extension dtype named by the text `entry` ("Int64", "category",
// "datetime64[ns, UTC]"), or None.
py::object extension_dtype_named(const py::object &entry, const py::object &extension_base) {
    try {
        py::object dtype = ns("pd").attr("api").attr("types").attr("pandas_dtype")(entry);
        return py::isinstance(dtype, extension_base) ? dtype : py::none();
    } catch (py::error_already_set &error) {
        if (!error.matches(PyExc_TypeError)) {
            throw;
        }
        return py::none();
    }
}

// Any spelling of a dtype, read once: a numpy dtype as numpy reads it
// (np.dtype("float64"), "float64", np.float64 and float are one dtype), a
// pandas extension dtype (or its name) as itself. An entry that names no
// dtype raises numpy's TypeError, as astype would.
DeclaredCast read_declared(const py::object &entry) {
    DeclaredCast cast;
    if (py::isinstance<py::dtype>(entry)) {
        cast.numpy = entry;
    } else {
        py::object extension_base = ns("pd").attr("api").attr("extensions").attr("ExtensionDtype");
        if (py::isinstance(entry, extension_base)) {
            cast.extension = entry;
        } else {
            try {
                cast.numpy = ns("np").attr("dtype")(entry);
            } catch (py::error_already_set &error) {
                if (!error.matches(PyExc_TypeError) || !PyUnicode_Check(entry.ptr())) {
                    throw;
                }
                cast.extension = extension_dtype_named(entry, extension_base);
                if (cast.extension.is_none()) {
                    throw;
                }
            }
        }
    }
    if (cast.numpy) {
        const auto dtype = py::reinterpret_borrow<py::dtype>(cast.numpy);
        const CellType type = classify_dtype(dtype);
        cast.float64 = type.is(CellFamily::Float, 8) && !type.swapped;
        cast.numpy_float = dtype.kind() == 'f';
        cast.dates = dtype.kind() == 'M';
    } else {
        // datetime64 with a time zone and Arrow's timestamps and dates are
        // all of kind "M", as numpy's datetime64 is.
        cast.float64 = data_utils::dtype_text_is(py::str(cast.extension), "float64");
        cast.dates = equals_text(cast.extension.attr("kind"), "M");
    }
    return cast;
}

}  // namespace

bool is_text_column_dtype(const py::handle &entry) {
    if (data_utils::is_text_dtype(entry)) {
        return true;
    }
    if (!is_pandas_instance(entry, "CategoricalDtype")) {
        return false;
    }
    // A category given without its categories ("category" itself) holds
    // values of any kind.
    py::object categories = entry.attr("categories");
    return !categories.is_none() && equals_text(categories.attr("inferred_type"), "string");
}

// --- DeclaredCasts -----------------------------------------------------------------

DeclaredCasts::DeclaredCasts(py::object col_dtypes, py::ssize_t n)
    : col_dtypes_(std::move(col_dtypes)), slots_(static_cast<std::size_t>(n)) {}

DeclaredCasts::Slot &DeclaredCasts::read(py::ssize_t colid) {
    Slot &slot = slots_[static_cast<std::size_t>(colid)];
    if (!slot.read) {
        slot.read = true;
        try {
            slot.cast = read_declared(col_dtypes_[py::int_(colid)]);
        } catch (py::error_already_set &error) {
            slot.error = std::move(error);
        }
    }
    return slot;
}

const DeclaredCast &DeclaredCasts::at(py::ssize_t colid) {
    Slot &slot = read(colid);
    if (!slot.cast) {
        if (slot.error) {
            // A Python error is raised once; an entry asked for again is read again.
            py::error_already_set error = std::move(*slot.error);
            slot.error.reset();
            throw error;
        }
        slot.cast = read_declared(col_dtypes_[py::int_(colid)]);
    }
    return *slot.cast;
}

const DeclaredCast *DeclaredCasts::peek(py::ssize_t colid) {
    Slot &slot = read(colid);
    return slot.cast ? &*slot.cast : nullptr;
}

py::object DeclaredCasts::apply(py::ssize_t colid, const py::object &column) {
    const DeclaredCast &cast = at(colid);
    if (cast.numpy) {
        if (cast.numpy_float) {
            if (auto with_nan = missing_as_nan(column, MissingAsNaN::kPandasNA)) {
                return with_nan->attr("astype")(cast.numpy);
            }
        }
        return column.attr("astype")(cast.numpy);
    }
    return data_utils::extension_values(ns("pd"), column, cast.extension);
}

}  // namespace kestro::tolvane
