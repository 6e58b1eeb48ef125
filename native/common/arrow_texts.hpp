// The texts of a pandas string column whose values pyarrow stores, read from
// the arrow buffers: cell i's bytes are the UTF-8 form of the str that
// astype(object) (or numpy.asarray) would hand out, so no Python object is
// made per cell. The bytes are checked once to be strict UTF-8, which the str
// would encode to. Used by hash_pair (zorvel) and by the distinct counter
// (common/distinct), which reads a text column without its objects.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/array/arrays.hpp"

namespace kestro {
namespace py = pybind11;

// A string column's arrow buffers, viewed (several chunks are joined into
// one run first). Columns with missing cells, other arrow layouts, buffers
// outside main memory and texts that are not valid UTF-8 are not read here
// (of() gives nothing) and take the object route.
class ArrowTexts {
   public:
    // What of() does with offsets that do not lie in the column's bytes.
    enum class BadOffsets {
        kRaise,    // ValueError, naming the caller
        kDecline,  // nothing: the caller's object route meets them
    };

    // The texts of `series`, when it is a pandas Series (of the module
    // `pandas`) of StringDtype("pyarrow") or of an ArrowDtype of string or
    // large_string that is read here. Offsets that do not lie in the
    // column's bytes raise ValueError naming `who`, or give nothing, as
    // `bad_offsets` says.
    static std::optional<ArrowTexts> of(const py::handle &pandas, const py::object &series,
                                        const char *who, BadOffsets bad_offsets = BadOffsets::kRaise);

    py::ssize_t size() const { return size_; }

    // The UTF-8 bytes of cell i (0 <= i < size()); runs no Python code, and
    // may be read without the GIL while this object lives.
    std::string_view text(py::ssize_t i) const {
        const std::int64_t start = offset(i);
        return {static_cast<const char *>(bytes_.ptr) + start,
                static_cast<std::size_t>(offset(i + 1) - start)};
    }

   private:
    ArrowTexts() = default;

    std::int64_t offset(py::ssize_t i) const {
        return wide_ ? load_cell<std::int64_t>(offsets_at_ + 8 * i)
                     : load_cell<std::int32_t>(offsets_at_ + 4 * i);
    }

    py::object array_;         // keeps the buffers alive
    py::buffer_info offsets_;  // viewed, never written
    py::buffer_info bytes_;
    py::ssize_t size_ = 0;
    bool wide_ = false;                 // 64-bit offsets (large_string)
    const char *offsets_at_ = nullptr;  // the offset of cell 0; cell i is bytes
                                        // [offset(i), offset(i + 1))
};

}  // namespace kestro
