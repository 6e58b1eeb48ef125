// Planning the whitespace mode of compress_str_column; see the header.
#include "quendry/whitespace_plan.hpp"

#include <Python.h>

#include "common/hash_mix.hpp"
#include "common/markers.hpp"
#include "common/parallel.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace kestro::quendry {

// --- arena -------------------------------------------------------------------

namespace {
constexpr std::size_t kArenaBlock = std::size_t{1} << 16;
}  // namespace

char *WhitespacePlan::Arena::take(std::size_t size) {
    if (size > kArenaBlock) {
        long_.push_back(std::make_unique<char[]>(size));
        return long_.back().get();
    }
    if (blocks_.empty() || used_ + size > kArenaBlock) {
        if (!blocks_.empty()) {
            ++block_;
        }
        if (block_ == blocks_.size()) {
            blocks_.push_back(std::make_unique<char[]>(kArenaBlock));
        }
        used_ = 0;
    }
    char *out = blocks_[block_].get() + used_;
    used_ += size;
    return out;
}

// --- planning ----------------------------------------------------------------

namespace {

// ASCII character classes: not a letter or digit (str.isalnum) and
// whitespace (str.split: tab to carriage return, the four separators 0x1c to
// 0x1f, space).
constexpr unsigned char kNotAlnum = 1;
constexpr unsigned char kSpace = 2;

constexpr std::array<unsigned char, 128> ascii_classes() {
    std::array<unsigned char, 128> of{};
    for (unsigned c = 0; c < 128; ++c) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool space = (c >= 9 && c <= 13) || (c >= 28 && c <= 32);
        of[c] = static_cast<unsigned char>((alnum ? 0 : kNotAlnum) | (space ? kSpace : 0));
    }
    return of;
}
constexpr std::array<unsigned char, 128> kAsciiClass = ascii_classes();

// What one scan of an ASCII text finds: whether it is alphanumeric (and not
// empty) and how many of its characters are whitespace.
struct AsciiScan {
    bool alnum;
    std::size_t spaces;
};

#if defined(__SSE2__)
// The n bytes at p (1 to 16) in the low lanes of a vector whose other lanes
// are zero; reads no byte past p + n.
__m128i load_partial(const unsigned char *p, std::size_t n) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    if (n >= 8) {
        std::memcpy(&lo, p, 8);
        if (n > 8) {
            std::memcpy(&hi, p + n - 8, 8);  // bytes n-8 to n-1: shifted down to lanes 8 to n-1
            hi >>= 8 * (16 - n);
        }
    } else if (n >= 4) {
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);  // overlapping lanes hold the same bytes
        lo = first | std::uint64_t{last} << (8 * (n - 4));
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            lo |= std::uint64_t{p[i]} << (8 * i);
        }
    }
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// The number of set bits of each byte value (the baseline x86-64 has no
// popcount instruction, and the compiler's fallback is a call).
struct BitCounts {
    unsigned char of[256];
    constexpr BitCounts() : of() {
        for (unsigned value = 1; value < 256; ++value) {
            of[value] = static_cast<unsigned char>(of[value >> 1] + (value & 1));
        }
    }
};
constexpr BitCounts kBits;

inline unsigned bit_count16(unsigned mask) { return kBits.of[mask & 0xFF] + kBits.of[mask >> 8 & 0xFF]; }

// Lanes in [lo, hi], for ASCII lanes (signed compares).
inline __m128i in_range(__m128i v, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
}

// Chunk `offset` (a multiple of 16) of a text of `length` bytes: its bytes
// in the low lanes, zero above, and the mask of the lanes that hold them.
inline __m128i load_chunk(const unsigned char *chars, Py_ssize_t length, Py_ssize_t offset, unsigned &valid) {
    const auto n = static_cast<std::size_t>(std::min<Py_ssize_t>(16, length - offset));
    valid = n == 16 ? 0xFFFFu : (1u << n) - 1;
    return n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + offset))
                   : load_partial(chars + offset, n);
}

// The whitespace lanes of ASCII lanes.
inline unsigned space_lanes(__m128i v) {
    const __m128i space =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_or_si128(in_range(v, 9, 13), in_range(v, 28, 31)));
    return static_cast<unsigned>(_mm_movemask_epi8(space));
}

AsciiScan scan_ascii(const unsigned char *chars, Py_ssize_t length) {
    AsciiScan scan{length > 0, 0};
    for (Py_ssize_t offset = 0; offset < length; offset += 16) {
        unsigned valid;
        const __m128i v = load_chunk(chars, length, offset, valid);
        const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));  // letters in lower case
        const __m128i alnum = _mm_or_si128(in_range(v, '0', '9'), in_range(folded, 'a', 'z'));
        scan.spaces += bit_count16(space_lanes(v) & valid);
        scan.alnum = scan.alnum && (static_cast<unsigned>(_mm_movemask_epi8(alnum)) & valid) == valid;
    }
    return scan;
}

#else
AsciiScan scan_ascii(const unsigned char *chars, Py_ssize_t length) {
    unsigned flags = 0;
    std::size_t spaces = 0;
    for (Py_ssize_t c = 0; c < length; ++c) {
        const unsigned of = kAsciiClass[chars[c]];
        flags |= of;
        spaces += of >> 1;
    }
    return {length > 0 && flags == 0, spaces};
}

#endif

// Writes the `size` characters of chars[0, length) that are not whitespace
// to `out` and returns their text_hash. The kept characters are gathered
// into words of 8 and written a word at a time, as the hash reads them.
std::uint64_t compress_and_hash_bytewise(const unsigned char *chars, Py_ssize_t length, std::size_t size, char *out) {
    std::uint64_t h = text_hash_start(size);
    std::uint64_t word = 0;
    unsigned shift = 0;
    for (Py_ssize_t c = 0; c < length; ++c) {
        const std::uint64_t keep = (kAsciiClass[chars[c]] & kSpace) == 0;
        word |= (chars[c] * keep) << shift;
        shift += static_cast<unsigned>(8 * keep);
        if (shift == 64) {
            h = text_hash_word(h, word);
            store_le64(out, word);
            out += 8;
            word = 0;
            shift = 0;
        }
    }
    for (unsigned byte = 0; byte < shift; byte += 8) {
        *out++ = static_cast<char>(word >> byte);
    }
    return text_hash_end(h, word);
}

#if defined(__SSE2__)
// For each 8-bit mask, the positions of its set bits in order, then 0x80
// (pshufb's "zero this lane"): gathers the kept bytes of 8 lanes.
struct GatherTable {
    alignas(8) unsigned char of[256][8];
    constexpr GatherTable() : of() {
        for (unsigned mask = 0; mask < 256; ++mask) {
            unsigned n = 0;
            for (unsigned lane = 0; lane < 8; ++lane) {
                if (mask >> lane & 1) {
                    of[mask][n++] = static_cast<unsigned char>(lane);
                }
            }
            for (; n < 8; ++n) {
                of[mask][n] = 0x80;
            }
        }
    }
};
constexpr GatherTable kGather;

// As compress_and_hash_bytewise, a chunk of 16 bytes at a time: the kept
// bytes of each half are gathered with one shuffle, written 8 bytes at a
// time (so `out` needs room for 15 bytes more than the text) and fed to the
// hash from the registers, not read back from memory.
__attribute__((target("ssse3"))) std::uint64_t compress_and_hash_ssse3(const unsigned char *chars,
                                                                       Py_ssize_t length, std::size_t size,
                                                                       char *out) {
    std::uint64_t h = text_hash_start(size);
    std::uint64_t word = 0;  // the bytes not hashed yet, the first lowest
    unsigned filled = 0;     // bits of it in use, below 64
    // Appends the `count` bytes of `bytes` (zero above them) to the text.
    const auto append = [&](std::uint64_t bytes, unsigned count) {
        store_le64(out, bytes);
        out += count;
        word |= bytes << filled;  // filled < 64
        filled += 8 * count;
        if (filled >= 64) {
            h = text_hash_word(h, word);
            filled -= 64;
            word = filled ? bytes >> (8 * count - filled) : 0;
        }
    };
    for (Py_ssize_t offset = 0; offset < length; offset += 16) {
        unsigned valid;
        const __m128i v = load_chunk(chars, length, offset, valid);
        const unsigned kept = valid & ~space_lanes(v);
        const __m128i low_order = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kGather.of[kept & 0xFF]));
        const __m128i high_order = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kGather.of[kept >> 8]));
        const __m128i low = _mm_shuffle_epi8(v, low_order);
        const __m128i high = _mm_shuffle_epi8(_mm_srli_si128(v, 8), high_order);
        append(static_cast<std::uint64_t>(_mm_cvtsi128_si64(low)), kBits.of[kept & 0xFF]);
        append(static_cast<std::uint64_t>(_mm_cvtsi128_si64(high)), kBits.of[kept >> 8]);
    }
    return text_hash_end(h, word);
}
#endif

// Writes the `size` characters of chars[0, length) that are not whitespace
// to `out`, which has room for 15 bytes more, and returns their text_hash.
std::uint64_t compress_and_hash(const unsigned char *chars, Py_ssize_t length, std::size_t size, char *out) {
#if defined(__SSE2__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) {
        return compress_and_hash_ssse3(chars, length, size, out);
    }
#endif
    return compress_and_hash_bytewise(chars, length, size, out);
}

}  // namespace

namespace {

// The rows of a part that hold the same object as an earlier row of the
// part: a column of labels holds a few objects many times, and such a row
// takes the plan of the first, without reading its text again. The objects
// stay alive while the part is planned (their rows hold them and are not
// written meanwhile), so an address keeps its meaning. A part whose rows
// hardly repeat an object stops looking after a trial.
class RepeatedObjects {
   public:
    static constexpr std::size_t kNone = ~std::size_t{0};

    // The first row holding `cell`, or kNone after remembering that `row`
    // does.
    std::size_t first_row(PyObject *cell, std::size_t row) {
        if (!looking_) {
            return kNone;
        }
        Seen &seen = seen_[slot(cell)];
        if (seen.cell == cell) {
            ++repeats_;
            return seen.row;
        }
        seen = Seen{cell, row};
        if (++misses_ == kTrial && repeats_ < kTrial) {
            looking_ = false;  // fewer than one row in two repeats an object
        }
        return kNone;
    }

   private:
    struct Seen {
        PyObject *cell = nullptr;
        std::size_t row = 0;
    };
    static constexpr unsigned kBits = 6;
    static constexpr std::size_t kTrial = 1024;

    static std::size_t slot(PyObject *cell) { return address_slot(cell, kBits); }

    std::array<Seen, std::size_t{1} << kBits> seen_{};
    std::size_t misses_ = 0;
    std::size_t repeats_ = 0;
    bool looking_ = true;
};

}  // namespace

WhitespacePlan::Kind WhitespacePlan::plan_cell(std::size_t k, PyObject *cell, Arena &arena) {
    if (is_plain_null(cell) || nulls_.holds(Py_TYPE(cell))) {
        return set_kind(k, kNull);
    }
    if (Py_TYPE(cell) != &PyUnicode_Type || !PyUnicode_IS_ASCII(cell)) {
        return set_kind(k, kGeneral);
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(cell);
    const auto *chars = PyUnicode_1BYTE_DATA(cell);
    if (length > 0 && chars[length - 1] == 0) {
        return set_kind(k, kGeneral);
    }
    const AsciiScan scan = scan_ascii(chars, length);
    const std::size_t spaces = scan.spaces;
    if (scan.alnum) {
        return set_kind(k, kAlnum);
    }
    length_[k] = static_cast<unsigned char>(std::min<Py_ssize_t>(length, 64));
    if (spaces == 0) {
        return set_kind(k, kSame);
    }
    const std::size_t size = static_cast<std::size_t>(length) - spaces;
    char *out = arena.take(size + 15);
    text_[k] = out;
    size_[k] = size;
    hash_[k] = compress_and_hash(chars, length, size, out);
    return set_kind(k, kSpaced);
}

void WhitespacePlan::plan_row(const ObjectColumnView &column, const NullTypes &nulls, py::ssize_t row,
                              const RepeatCache &cache) {
    prepare(column, nulls, row, row + 1, 1);
    Arena &arena = arenas_[0];
    arena.reset();
    if (plan_cell(0, peek_object_cell(column.cell(row)), arena) == kSpaced) {
        known_[0] = cache.peek(text_[0], size_[0], PyUnicode_1BYTE_KIND, hash_[0]);
    }
}

void WhitespacePlan::plan_part(std::size_t p, const RepeatCache &cache) {
    const auto [from, to] = block_range(p, parts_, static_cast<std::size_t>(end_ - begin_));
    Arena &arena = arenas_[p];
    arena.reset();
    const char *data = column_.data;
    const py::ssize_t stride = column_.stride;
    const py::ssize_t begin = begin_;
    constexpr std::size_t kLookAhead = 32;
    // Spaced rows whose cache lookup waits for its slot to be loaded, oldest
    // first: rows pending[head % kPending] to pending[(tail - 1) % kPending].
    constexpr std::size_t kPending = 4;
    std::size_t pending[kPending];
    std::size_t head = 0;
    std::size_t tail = 0;
    const auto peek = [&](std::size_t k) {
        known_[k] = cache.peek(text_[k], size_[k], PyUnicode_1BYTE_KIND, hash_[k]);
    };
    RepeatedObjects repeated;
    for (std::size_t k = from; k < to; ++k) {
        const py::ssize_t row = begin + static_cast<py::ssize_t>(k);
        if (k + kLookAhead < to) {
            // The object's header and the line after it, where the text of a
            // short compact str ends.
            const char *ahead = reinterpret_cast<const char *>(
                load_cell<PyObject *>(data + (row + static_cast<py::ssize_t>(kLookAhead)) * stride));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        PyObject *cell = peek_object_cell(data + row * stride);  // no Python code runs here
        const std::size_t first = repeated.first_row(cell, k);
        if (first != RepeatedObjects::kNone) {
            const unsigned char kind = kind_[first];
            kind_[k] = kind;
            if (kind == kSame || kind == kSpaced) {
                length_[k] = length_[first];
            }
            if (kind == kSpaced) {
                if (head < tail && first >= pending[head % kPending]) {
                    while (head < tail) {  // the first row's lookup is still pending
                        peek(pending[head++ % kPending]);
                    }
                }
                text_[k] = text_[first];
                size_[k] = size_[first];
                hash_[k] = hash_[first];
                known_[k] = known_[first];
            }
            continue;
        }
        if (plan_cell(k, cell, arena) != kSpaced) {
            continue;
        }
        // The cache is asked a few texts later, once the slot is loaded.
        cache.prefetch(hash_[k]);
        if (tail - head == kPending) {
            peek(pending[head++ % kPending]);
        }
        pending[tail++ % kPending] = k;
    }
    while (head < tail) {
        peek(pending[head++ % kPending]);
    }
}

void WhitespacePlan::prepare(const ObjectColumnView &column, const NullTypes &nulls, py::ssize_t begin,
                             py::ssize_t end, std::size_t parts) {
    const std::size_t rows = static_cast<std::size_t>(end - begin);
    if (kind_.size() < rows) {
        kind_.resize(rows);
        length_.resize(rows);
        text_.resize(rows);
        size_.resize(rows);
        hash_.resize(rows);
        known_.resize(rows);
    }
    parts_ = std::max<std::size_t>(1, parts);
    if (arenas_.size() < parts_) {
        arenas_.resize(parts_);
    }
    column_ = column;
    nulls_ = nulls;
    begin_ = begin;
    end_ = end;
}

}  // namespace kestro::quendry
