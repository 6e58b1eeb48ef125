// Planning the whitespace mode of compress_str_column over an object column,
// on several threads.
//
// What runs here: every cell of a block of rows is read (never written, no
// reference taken) and sorted by what the row loop has to do with it:
//   - Null: an empty slot, None, a NaN of the exact float type or a cell of
//     one of the plan's null types (pd.NA's and pd.NaT's, once the row loop
//     has met them): left alone;
//   - Alnum: a non-empty alphanumeric exact ASCII str: left alone;
//   - Same: an exact ASCII str without whitespace that is not alphanumeric:
//     its own compressed form;
//   - Spaced: an exact ASCII str holding whitespace: its text without the
//     whitespace is written into the plan's own memory, with its length, its
//     text_hash and the result the repeat cache already holds for it;
//   - General: everything else (other types, non-ASCII texts, texts ending in
//     NUL), left to the row loop's general path.
// Same and Spaced rows also record their length, capped at 64, for the
// row loop's marker test. Whitespace is what str.split() splits on, and
// alphanumeric is str.isalnum(), restricted to ASCII. Texts are scanned 16
// bytes at a time with SSE2, and the kept characters gathered with SSSE3
// where the processor has it; elsewhere byte by byte, with the same result.
//
// Threads: planning reads the cells, the str objects in them and the repeat
// cache, and calls no Python C API. While a plan is made, the caller must
// make sure that no Python code runs that could change the column or free
// an object in it (the caller's thread may work natively meanwhile, and add
// to the cache). The plan does not depend on how the rows are split.
#pragma once

#include <pybind11/pybind11.h>

#include "common/array/column_view.hpp"
#include "quendry/repeat_cache.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestro::quendry {
namespace py = pybind11;

// The types whose every object is a null cell, beside None and NaN: pandas'
// missing scalars (pd.NA, pd.NaT), which only the row loop can tell, on the
// thread holding the GIL, by their type's name. It adds each type it meets;
// a plan made afterwards tells their cells by the type's address alone. The
// caller keeps the types alive while plans use them.
class NullTypes {
   public:
    bool holds(const PyTypeObject *type) const { return type == types_[0] || type == types_[1]; }
    void add(const PyTypeObject *type) {
        if (!holds(type)) {
            types_[types_[0] ? 1 : 0] = type;
        }
    }

   private:
    std::array<const PyTypeObject *, 2> types_{};  // pd.NA's and pd.NaT's, in the order met
};

class WhitespacePlan {
   public:
    enum Kind : unsigned char { kNull, kAlnum, kSame, kSpaced, kGeneral };

    // Makes room for the rows [begin, end) of the object column, split into
    // `parts` parts of consecutive rows (at least one); cells of `nulls` are
    // Null rows.
    void prepare(const ObjectColumnView &column, const NullTypes &nulls, py::ssize_t begin, py::ssize_t end,
                 std::size_t parts);
    // Plans part p of those rows; the parts may be planned at the same time
    // on different threads. Entry k of the results is row begin + k.
    void plan_part(std::size_t p, const RepeatCache &cache);
    // Plans the one row `row` of the column, as entry 0, on this thread: for
    // a caller that works the column row by row.
    void plan_row(const ObjectColumnView &column, const NullTypes &nulls, py::ssize_t row,
                  const RepeatCache &cache);

    py::ssize_t begin() const { return begin_; }
    py::ssize_t end() const { return end_; }

    Kind kind(std::size_t k) const { return static_cast<Kind>(kind_[k]); }
    // The text's length, capped at 64 (Same and Spaced rows).
    unsigned length(std::size_t k) const { return length_[k]; }
    // The text without whitespace, its length and hash (Spaced rows).
    const char *text(std::size_t k) const { return text_[k]; }
    std::size_t size(std::size_t k) const { return size_[k]; }
    std::uint64_t hash(std::size_t k) const { return hash_[k]; }
    // What the cache held for that text when planned (borrowed), or nullptr.
    PyObject *known(std::size_t k) const { return known_[k]; }

   private:
    // Memory for the compressed texts of one thread; what it hands out stays
    // where it is until the next plan. One cache line each, so that threads
    // do not write to each other's lines.
    class alignas(64) Arena {
       public:
        char *take(std::size_t size);
        // Hands its memory out again from the start.
        void reset() {
            long_.clear();
            block_ = 0;
            used_ = 0;
        }

       private:
        std::vector<std::unique_ptr<char[]>> blocks_;  // of equal size
        std::vector<std::unique_ptr<char[]>> long_;    // one per longer text
        std::size_t block_ = 0;                        // the block in use
        std::size_t used_ = 0;                         // of it
    };

    // Sorts `cell` into entry k (writing a Spaced row's text into `arena`)
    // and returns its kind; the cache is not asked.
    Kind plan_cell(std::size_t k, PyObject *cell, Arena &arena);
    Kind set_kind(std::size_t k, Kind kind) {
        kind_[k] = kind;
        return kind;
    }

    ObjectColumnView column_;
    NullTypes nulls_;
    py::ssize_t begin_ = 0;
    py::ssize_t end_ = 0;
    std::size_t parts_ = 0;

    std::vector<unsigned char> kind_;
    std::vector<unsigned char> length_;
    std::vector<const char *> text_;
    std::vector<std::size_t> size_;
    std::vector<std::uint64_t> hash_;
    std::vector<PyObject *> known_;
    std::vector<Arena> arenas_;
};

}  // namespace kestro::quendry
