/*
 * Reads the texts of a pandas string column straight from its pyarrow buffers, and builds new
 * pyarrow string arrays from buffers filled row by row. ArrowTexts::of checks the dtype, declines
 * columns with missing cells, joins the chunks into one run through arrow_text_run, then checks
 * every offset and the UTF-8 of the bytes once, so text() can read without checks.
 * ArrowTextsWriter allocates numpy arrays for the offsets, the bytes and, when rows are missing,
 * the validity bits. Its cursors fill those arrays, and finish() checks the last offset before
 * handing the arrays to pyarrow.Array.from_buffers.
 */
#include "common/arrow_texts.hpp"

#include <limits>
#include <string>

#include "common/array/arrays.hpp"
#include "common/py/errors.hpp"
#include "common/py/namespace.hpp"

namespace kestro {
namespace {

// Whether the n bytes at p are all ASCII.
bool ascii(const unsigned char *p, std::size_t n) {
    // ORs every byte into one word, eight at a time, then the tail bytes into the low lane. A byte
    // of 0x80 or more leaves a high bit in some lane: "a\xc3" ends with 0xc3 in the low lane, so
    // the mask test fails.
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        high |= load_cell<std::uint64_t>(reinterpret_cast<const char *>(p + i));
    }
    for (; i < n; ++i) {
        high |= p[i];
    }
    return (high & 0x8080808080808080u) == 0;
}

// Whether the n bytes at p are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF): what a strict decoder accepts.
bool valid_utf8(const unsigned char *p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // Narrowing the second byte rejects overlong forms (E0 needs A0..BF, F0 needs 90..BF),
        // surrogates (ED needs 80..9F, so ED A0 80 for U+D800 fails) and code points above
        // U+10FFFF (F4 needs 80..8F). The else branch rejects leads C0, C1 and F5 and up.
        unsigned low = 0x80, high = 0xbf;  // the range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        } else {
            return false;
        }
        // The length test comes first, so a sequence cut off at the end is rejected before p[i +
        // 1] is read past n.
        if (n - i < length || p[i + 1] < low || p[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace

std::optional<py::object> arrow_text_run(const py::object &chunked, bool &wide) {
    const py::object types = module_object("pyarrow.types");
    const py::object type = chunked.attr("type");
    // wide is set even when the type is neither string nor large_string.
    wide = truthy(types.attr("is_large_string")(type));
    if (!wide && !truthy(types.attr("is_string")(type))) {
        return std::nullopt;
    }
    if (py::int_(chunked.attr("num_chunks")).cast<py::ssize_t>() == 1) {
        return py::object(chunked.attr("chunk")(0));
    }
    return py::object(chunked.attr("combine_chunks")());
}

std::optional<ArrowTexts> ArrowTexts::of(const py::handle &pandas, const py::object &series,
                                         const char *who, BadOffsets bad_offsets) {
    const py::object dtype = series.attr("dtype");
    // The Arrow type itself is checked below.
    const bool arrow_dtype = py::isinstance(dtype, pandas.attr("ArrowDtype"));
    // Only StringDtype with pyarrow storage, or an ArrowDtype, gets past this test. arrow_text_run
    // then declines any Arrow type that is not text.
    if (!arrow_dtype && (!py::isinstance(dtype, pandas.attr("StringDtype")) ||
                         !py::str(dtype.attr("storage")).equal(py::str("pyarrow")))) {
        return std::nullopt;
    }
    py::object chunked = series.attr("array").attr("__arrow_array__")();
    // With no missing cells, the validity buffer never has to be read.
    if (py::int_(chunked.attr("null_count")).cast<py::ssize_t>() != 0) {
        return std::nullopt;
    }
    bool wide = false;
    const auto run = arrow_text_run(chunked, wide);
    if (!run) {
        return std::nullopt;
    }
    const py::object &array = *run;
    const py::list buffers = array.attr("buffers")();
    // A string layout has three buffers: validity, offsets and bytes. The bytes buffer may be
    // None, and then every offset must be 0.
    if (py::len(buffers) != 3 || buffers[1].is_none()) {
        return std::nullopt;
    }
    for (py::ssize_t b = 1; b < 3; ++b) {
        const py::object buffer = buffers[b];
        // Only buffers that report is_cpu are checked; a buffer without the attribute is read.
        if (!buffer.is_none() && py::hasattr(buffer, "is_cpu") &&
            !truthy(buffer.attr("is_cpu"))) {
            return std::nullopt;
        }
    }
    ArrowTexts texts;
    texts.array_ = array;
    texts.size_ = py::len(array);
    const auto first = py::int_(array.attr("offset")).cast<py::ssize_t>();
    texts.offsets_ = py::buffer(buffers[1]).request();
    if (!buffers[2].is_none()) {
        texts.bytes_ = py::buffer(buffers[2]).request();
    }
    const py::ssize_t width = wide ? 8 : 4;
    // Without a bytes buffer this is 0, so only zero offsets pass the loop below.
    const py::ssize_t bytes = texts.bytes_.ptr ? texts.bytes_.size * texts.bytes_.itemsize : 0;
    // A slice starting at `first` needs size + 1 offsets from there. For example, first 2, size 3
    // and width 4 need 24 bytes of offsets.
    if (first < 0 || texts.size_ < 0 ||
        (first + texts.size_ + 1) * width > texts.offsets_.size * texts.offsets_.itemsize) {
        if (bad_offsets == BadOffsets::kDecline) {
            return std::nullopt;
        }
        throw py::value_error(std::string(who) +
                              ": the arrow offsets of a string column are shorter than the column");
    }
    // Every span lies inside the bytes: checked once here, so the loops
    // that read them check nothing.
    texts.wide_ = wide;
    texts.offsets_at_ = static_cast<const char *>(texts.offsets_.ptr) + first * width;
    std::int64_t previous = 0;
    // Each offset lies in [0, bytes] and none is below the one before, so text(i) always stays
    // inside the bytes. The first offset need not be 0.
    for (py::ssize_t i = 0; i <= texts.size_; ++i) {
        const std::int64_t at = texts.offset(i);
        if (at < 0 || at > bytes || (i > 0 && at < previous)) {
            if (bad_offsets == BadOffsets::kDecline) {
                return std::nullopt;
            }
            throw py::value_error(std::string(who) +
                                  ": the arrow offsets of a string column do not lie in its bytes");
        }
        previous = at;
    }
    // Texts that are not valid UTF-8 (an array built from raw buffers)
    // stay with the object route, which reports them as it always has.
    const auto *data = static_cast<const unsigned char *>(texts.bytes_.ptr);
    const std::int64_t begin = texts.offset(0), end = texts.offset(texts.size_);
    // ASCII is valid UTF-8, so a span with no high bit skips the per-cell check. Once a non-ASCII
    // byte is found, each cell is checked on its own, because a character split across two cells
    // would pass a check of the whole span.
    if (end > begin && !ascii(data + begin, static_cast<std::size_t>(end - begin))) {
        for (py::ssize_t i = 0; i < texts.size_; ++i) {
            const std::int64_t start = texts.offset(i);
            if (!valid_utf8(data + start,
                            static_cast<std::size_t>(texts.offset(i + 1) - start))) {
                return std::nullopt;
            }
        }
    }
    return texts;
}

ArrowTextsWriter::ArrowTextsWriter(py::ssize_t rows, std::size_t bytes, std::size_t nulls, Offsets offsets)
    : rows_(rows), nulls_(nulls) {
    // The last 32-bit offset equals the total byte count, so that count must fit an int32.
    if (offsets == Offsets::k32 && bytes > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        raise_error(PyExc_OverflowError, "the texts do not fit the 32-bit offsets of an arrow string array");
    }
    if (offsets == Offsets::k64) {
        py::array_t<std::int64_t> wide(rows + 1);
        wide_offsets_ = wide.mutable_data();
        wide_offsets_[0] = 0;
        // The -1 stays until a cursor ends the last row, so finish() fails when rows are left
        // unwritten. With no rows, 0 already ends the array.
        wide_offsets_[rows] = rows ? -1 : 0;  // until the last row is written
        offsets_array_ = std::move(wide);
    } else {
        py::array_t<std::int32_t> narrow(rows + 1);
        narrow_offsets_ = narrow.mutable_data();
        narrow_offsets_[0] = 0;
        narrow_offsets_[rows] = rows ? -1 : 0;  // until the last row is written
        offsets_array_ = std::move(narrow);
    }
    data_array_ = py::array_t<std::uint8_t>(static_cast<py::ssize_t>(bytes));
    data_ = reinterpret_cast<char *>(data_array_.mutable_data());
    if (nulls) {
        // Eight rows per byte: 10 rows take 2 bytes. Zeroing marks every row missing until append
        // sets its bit, and append_null leaves it clear.
        const auto validity_bytes = static_cast<py::ssize_t>((rows + 7) / 8);
        validity_array_ = py::array_t<std::uint8_t>(validity_bytes);
        validity_ = validity_array_.mutable_data();
        std::memset(validity_, 0, static_cast<std::size_t>(validity_bytes));
    }
}

py::object ArrowTextsWriter::finish() {
    // The last offset must equal the byte count given to the constructor.
    if (end_offset() != static_cast<std::int64_t>(data_array_.size())) {
        raise_error(PyExc_RuntimeError, "the arrow text buffers were not filled as stated");
    }
    const py::object py_buffer = import_from("pyarrow", "py_buffer");
    py::list buffers;
    // Without missing rows the validity buffer is None, and null_count passes on the count stated
    // up front.
    buffers.append(validity_ ? py_buffer(validity_array_) : py::none());
    buffers.append(py_buffer(offsets_array_));
    buffers.append(py_buffer(data_array_));
    // Which offsets pointer was set decides between large_string and string.
    const py::object type = import_from("pyarrow", wide_offsets_ ? "large_string" : "string")();
    return import_from("pyarrow", "Array")
        .attr("from_buffers")(type, rows_, buffers, py::arg("null_count") = nulls_);
}

}  // namespace kestro
