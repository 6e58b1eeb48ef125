// The texts of a pandas string column whose values pyarrow stores, read from
// the arrow buffers: cell i's bytes are the UTF-8 form of the str that
// astype(object) (or numpy.asarray) would hand out, so no Python object is
// made per cell. The bytes are checked once to be strict UTF-8, which the str
// would encode to. Used by hash_pair (zorvel) and by the distinct counter
// (common/distinct), which reads a text column without its objects.
//
// And the other way: ArrowTextsWriter fills the buffers of a new pyarrow
// string array row by row (tolvane's keyed lookups, whose results are indexed
// by their keys).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/array/arrays.hpp"

namespace kestro {
namespace py = pybind11;

// The texts of a column as pyarrow holds them in one run of buffers: the
// chunked array `chunked` (a Series' own `__arrow_array__()`) with several
// chunks joined first (a copy of bytes, still no Python object per cell),
// when its type is string (`wide` false) or large_string (`wide` true);
// nothing for any other type.
std::optional<py::object> arrow_text_run(const py::object &chunked, bool &wide);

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

// The buffers of a new pyarrow array of `rows` texts, large_string (64-bit
// offsets) or string (32-bit), as pyarrow lays them out: validity bits (only
// when some row is missing), offsets, then the bytes of every text one after
// the other. The caller states the totals up front, fills the rows in order
// through cursors (plain memory: no GIL needed, no Python code), then takes
// the array from finish(). A cursor fills the rows from a given row on, their
// bytes from a given byte on: cursors over disjoint runs of rows may write at
// once on several threads when each run starts at a multiple of 8 rows (a
// validity byte holds 8 rows). Writing past the stated totals is the
// caller's fault; finish() checks that the last row ends where stated.
class ArrowTextsWriter {
   public:
    enum class Offsets { k32, k64 };  // string, large_string

    // Allocates the buffers; raises OverflowError when the bytes do not fit
    // 32-bit offsets.
    ArrowTextsWriter(py::ssize_t rows, std::size_t bytes, std::size_t nulls,
                     Offsets offsets = Offsets::k64);

    class Cursor {
       public:
        void append(std::string_view text) {
            std::memcpy(writer_->data_ + at_, text.data(), text.size());
            at_ += static_cast<std::int64_t>(text.size());
            if (writer_->validity_) {
                writer_->validity_[row_ >> 3] |= static_cast<std::uint8_t>(1u << (row_ & 7));
            }
            end_row();
        }
        void append_null() { end_row(); }

       private:
        friend class ArrowTextsWriter;
        Cursor(ArrowTextsWriter &writer, py::ssize_t row, std::int64_t at) : writer_(&writer), row_(row), at_(at) {}

        void end_row() {
            ++row_;
            if (writer_->wide_offsets_) {
                writer_->wide_offsets_[row_] = at_;
            } else {
                writer_->narrow_offsets_[row_] = static_cast<std::int32_t>(at_);
            }
        }

        ArrowTextsWriter *writer_;
        py::ssize_t row_;  // the next row
        std::int64_t at_;  // where its bytes go
    };

    Cursor cursor(py::ssize_t first_row = 0, std::int64_t first_byte = 0) {
        return Cursor(*this, first_row, first_byte);
    }

    // pyarrow.Array.from_buffers over the filled buffers (held by the array).
    py::object finish();

   private:
    std::int64_t end_offset() const {
        return wide_offsets_ ? wide_offsets_[rows_] : std::int64_t{narrow_offsets_[rows_]};
    }

    py::ssize_t rows_;
    std::size_t nulls_;
    py::array offsets_array_;
    py::array_t<std::uint8_t> data_array_;
    py::array_t<std::uint8_t> validity_array_;
    std::int64_t *wide_offsets_ = nullptr;    // large_string
    std::int32_t *narrow_offsets_ = nullptr;  // string
    char *data_ = nullptr;
    std::uint8_t *validity_ = nullptr;  // null when no row is missing
};

}  // namespace kestro
