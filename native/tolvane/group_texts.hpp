// The rows of an object column of texts keyed by their text, as pandas'
// groupby and reindex match keys (by content): grouped by distinct text
// (TextGroups, for a fit), or found among the fitted texts (FittedTexts, for
// a lookup).
//
// A key cell is an exact str; a missing cell is an empty slot, None, a float
// NaN or pd.NA, which pandas' "str" dtype reads as its missing value. Any
// other cell (a number, a str subclass, NaT, bytes...) makes the grouping
// decline: pandas keeps such a column as objects, with its own rules.
//
// The cells are read on several threads for long columns, while the caller
// holds the GIL: no Python code runs anywhere meanwhile, so the borrowed
// cells stay alive and unchanged, and the threads only read memory (the
// texts' own storage, compared by content; no hash is computed through
// Python, which would write into the objects).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/array/column_view.hpp"

namespace kestro::tolvane {
namespace py = pybind11;

// How a cell of a key column reads; `na_type` is pandas' NA type, read from
// pandas by the caller before the cells are.
enum class KeyCell : std::uint8_t { kText, kMissing, kOther };
inline KeyCell key_cell(PyObject *cell, const PyTypeObject *na_type) {
    if (cell == nullptr || cell == Py_None) {
        return KeyCell::kMissing;
    }
    PyTypeObject *type = Py_TYPE(cell);
    if (type == &PyUnicode_Type) {
        return PyUnicode_IS_READY(cell) ? KeyCell::kText : KeyCell::kOther;
    }
    if (PyFloat_Check(cell)) {
        const double value = PyFloat_AS_DOUBLE(cell);
        return value != value ? KeyCell::kMissing : KeyCell::kOther;
    }
    return type == na_type ? KeyCell::kMissing : KeyCell::kOther;
}

// Each thread groups a block of rows in a table of its own; the blocks' keys
// are then merged in row order, so the distinct keys come out in the order of
// their first row.
class TextGroups {
   public:
    // The groups of `rows`; nothing when a cell is neither a text nor
    // missing. With `keep_codes`, every row's key is kept (block_key).
    // The caller holds the GIL and runs no Python code until it has held
    // the keys it keeps (key() is borrowed from the column).
    static std::optional<TextGroups> of(const ObjectColumnView &rows, const PyTypeObject *na_type,
                                        bool keep_codes);

    // The distinct texts, in the order of their first row, and the rows of each.
    std::size_t size() const { return keys_.size(); }
    PyObject *key(std::size_t k) const { return keys_[k]; }
    std::int64_t count(std::size_t k) const { return counts_[k]; }
    std::size_t missing_rows() const { return missing_; }
    std::size_t rows() const { return rows_; }

    // The blocks of rows the threads grouped, in row order: a block's own
    // keys are numbered in the order of their first row in it.
    struct Block {
        std::size_t begin = 0, end = 0;    // its rows
        std::vector<std::int32_t> global;  // the key of each of the block's own keys
        std::vector<std::int64_t> counts;  // the block's rows holding each of them
    };
    const std::vector<Block> &blocks() const { return blocks_; }
    // The block's own key of row i (keep_codes), -1 for a missing row.
    std::int32_t block_key(std::size_t i) const { return codes_[i]; }

   private:
    std::vector<PyObject *> keys_;
    std::vector<std::int64_t> counts_;
    std::size_t missing_ = 0;
    std::size_t rows_ = 0;
    std::vector<std::int32_t> codes_;  // per row (keep_codes): its block's key, -1 when missing
    std::vector<Block> blocks_;
};

// The texts of a fitted index (exact str, distinct), found by content:
// where each row of a key column finds its key among them, on several
// threads for long columns, while the caller holds the GIL (as for
// TextGroups). The texts are borrowed: the caller keeps them alive.
class TextTable;
class FittedTexts {
   public:
    // Nothing when a text is not an exact str, or repeats (reindex has its
    // own rules for those).
    static std::optional<FittedTexts> of(const ObjectColumnView &texts);
    FittedTexts(FittedTexts &&) noexcept;
    ~FittedTexts();

    static constexpr std::int32_t kUnseen = -1;   // a text not among the fitted ones
    static constexpr std::int32_t kMissing = -2;  // a missing cell

    // A run of rows one thread read, starting at a multiple of 64 rows.
    struct Run {
        std::size_t begin = 0, end = 0;
        std::size_t missing = 0;
        std::vector<std::size_t> unseen;  // its rows holding a text not fitted, in order
        std::size_t bytes = 0;            // sizes[p] summed over its rows found at p
    };

    // position[i] for every row of `rows`: where its key sits among the
    // fitted texts, kUnseen or kMissing. Nothing when a cell is neither a
    // text nor missing (see key_cell).
    std::optional<std::vector<Run>> find_rows(const ObjectColumnView &rows, const PyTypeObject *na_type,
                                              const std::vector<std::size_t> &sizes, std::int32_t *position) const;

   private:
    FittedTexts();

    std::unique_ptr<TextTable> table_;
    std::vector<PyObject *> texts_;
};

}  // namespace kestro::tolvane
