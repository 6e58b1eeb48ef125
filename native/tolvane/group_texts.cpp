// TextGroups: each block of rows is grouped on its own thread in a small
// table (a row holding the object of the row before takes its key without a
// look at the text), then the blocks' keys are merged in block order.
#include "tolvane/group_texts.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/hash_mix.hpp"
#include "common/parallel.hpp"
#include "common/text/byte_words.hpp"

namespace kestro::tolvane {
namespace {

using py::ssize_t;

// From this many rows on, the rows are grouped in blocks on several threads.
constexpr ssize_t kThreadFrom = 100000;
// Rows per block at least.
constexpr std::size_t kRowsPerBlock = 1 << 15;
// How many rows ahead the loop asks for a cell's object.
constexpr ssize_t kObjectAhead = 12;

// A text's content as the table compares it: its code units as CPython
// stores them (equal texts have the same width, see same_text), in one word
// when they fit in 8 bytes and hashed otherwise, beside their size and width.
struct Content {
    std::uint64_t word = 0;
    std::uint64_t shape = 0;  // bytes << 3 | width: never 0

    static Content of(PyObject *text) {
        const auto width = static_cast<std::size_t>(PyUnicode_KIND(text));
        const auto bytes = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) * width;
        const char *data = static_cast<const char *>(PyUnicode_DATA(text));
        return Content{bytes <= 8 ? short_text_word(data, bytes) : text_hash(data, bytes), bytes << 3 | width};
    }
    std::uint64_t hash() const { return mix_bits(word ^ (shape * 0xff51afd7ed558ccdULL)); }
    // Whether the text `text` of this content and `other`, of the same
    // content, hold the same text: their bytes are compared only past 8.
    static bool same_bytes_of(PyObject *a, PyObject *b, std::uint64_t shape) {
        const std::size_t bytes = shape >> 3;
        return bytes <= 8 || same_bytes(static_cast<const char *>(PyUnicode_DATA(a)),
                                        static_cast<const char *>(PyUnicode_DATA(b)), bytes);
    }
};

// Distinct texts with a dense number each (0, 1, ... in the order they are
// added), found by content; open addressing, a key's slot from the top bits
// of its hash, at most half full.
class KeyTable {
   public:
    KeyTable() : slots_(64) {}

    // The number of `text` (of content `content`), adding it as
    // `keys.size()` (pushed onto keys and contents) when it is new.
    std::int32_t find_or_add(PyObject *text, const Content &content, std::vector<PyObject *> &keys,
                             std::vector<Content> &contents) {
        std::size_t i = slot_of(content.hash());
        for (;;) {
            Slot &slot = slots_[i];
            if (slot.text == nullptr) {
                slot = Slot{content, text, static_cast<std::int32_t>(keys.size())};
                keys.push_back(text);
                contents.push_back(content);
                if (keys.size() * 2 > slots_.size()) {
                    grow();
                }
                return static_cast<std::int32_t>(keys.size() - 1);
            }
            if (slot.text == text || (slot.content.word == content.word && slot.content.shape == content.shape &&
                                      Content::same_bytes_of(slot.text, text, content.shape))) {
                return slot.number;
            }
            i = (i + 1) & (slots_.size() - 1);
        }
    }

   private:
    struct Slot {
        Content content;
        PyObject *text = nullptr;  // null: an empty slot
        std::int32_t number = 0;
    };

    std::size_t slot_of(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        --shift_;
        for (const Slot &slot : old) {
            if (slot.text != nullptr) {
                std::size_t i = slot_of(slot.content.hash());
                while (slots_[i].text != nullptr) {
                    i = (i + 1) & (slots_.size() - 1);
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    unsigned shift_ = 64 - 6;
};

// The keys of one block, in the order of their first row there.
struct BlockKeys {
    std::vector<PyObject *> keys;
    std::vector<Content> contents;
    std::vector<std::int64_t> counts;
    std::size_t missing = 0;
    bool usable = true;
};

// Groups rows [begin, end) into `out`, writing each row's key number to
// codes[i] when codes is given. Stops at a cell that is not a key cell
// (out.usable false).
void group_block(const ObjectColumnView &rows, const PyTypeObject *na_type, std::size_t begin,
                 std::size_t end, std::int32_t *codes, BlockKeys &out) {
    KeyTable table;
    PyObject *last = nullptr;
    bool have_last = false;
    std::int32_t last_number = -1;
    for (std::size_t i = begin; i < end; ++i) {
        const auto row = static_cast<ssize_t>(i);
        if (row + kObjectAhead < static_cast<ssize_t>(end)) {
            if (const char *ahead = reinterpret_cast<const char *>(rows.peek(row + kObjectAhead))) {
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 48);  // the start of a short text
            }
        }
        PyObject *cell = rows.peek(row);
        if (!have_last || cell != last) {
            switch (key_cell(cell, na_type)) {
                case KeyCell::kText:
                    last_number = table.find_or_add(cell, Content::of(cell), out.keys, out.contents);
                    if (static_cast<std::size_t>(last_number) == out.counts.size()) {
                        out.counts.push_back(0);
                    }
                    break;
                case KeyCell::kMissing: last_number = -1; break;
                case KeyCell::kOther: out.usable = false; return;
            }
            last = cell;
            have_last = true;
        }
        if (codes) {
            codes[i] = last_number;
        }
        if (last_number >= 0) {
            ++out.counts[static_cast<std::size_t>(last_number)];
        } else {
            ++out.missing;
        }
    }
}

}  // namespace

std::optional<TextGroups> TextGroups::of(const ObjectColumnView &rows, const PyTypeObject *na_type,
                                         bool keep_codes) {
    const auto n = static_cast<std::size_t>(rows.size);
    const std::size_t blocks =
        rows.size < kThreadFrom ? 1 : worker_count(n, kRowsPerBlock);
    TextGroups groups;
    if (keep_codes) {
        groups.codes_.resize(n);
    }
    groups.rows_ = n;
    groups.blocks_.resize(blocks);
    std::vector<BlockKeys> found(blocks);
    std::int32_t *codes = keep_codes ? groups.codes_.data() : nullptr;
    run_in_blocks(blocks, blocks, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const auto range = block_range(b, blocks, n);
            groups.blocks_[b].begin = range.first;
            groups.blocks_[b].end = range.second;
            group_block(rows, na_type, range.first, range.second, codes, found[b]);
        }
    });
    if (std::any_of(found.begin(), found.end(), [](const BlockKeys &keys) { return !keys.usable; })) {
        return std::nullopt;
    }
    // The blocks' keys in block order: a key's number is that of its first row.
    KeyTable table;
    std::vector<Content> contents;
    for (std::size_t b = 0; b < blocks; ++b) {
        const BlockKeys &keys = found[b];
        std::vector<std::int32_t> &global = groups.blocks_[b].global;
        global.resize(keys.keys.size());
        groups.blocks_[b].counts = keys.counts;
        for (std::size_t k = 0; k < keys.keys.size(); ++k) {
            const std::int32_t number = table.find_or_add(keys.keys[k], keys.contents[k], groups.keys_, contents);
            if (static_cast<std::size_t>(number) == groups.counts_.size()) {
                groups.counts_.push_back(0);
            }
            groups.counts_[static_cast<std::size_t>(number)] += keys.counts[k];
            global[k] = number;
        }
        groups.missing_ += keys.missing;
    }
    return groups;
}

template <typename T>
void TextGroups::write_codes(const std::vector<T> &to, T missing, T *out) const {
    const std::size_t blocks = blocks_.size();
    run_in_blocks(blocks, blocks, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            const Block &block = blocks_[b];
            // The block's own numbers, mapped once.
            std::vector<T> mapped(block.global.size());
            for (std::size_t k = 0; k < mapped.size(); ++k) {
                mapped[k] = to[static_cast<std::size_t>(block.global[k])];
            }
            for (std::size_t i = block.begin; i < block.end; ++i) {
                const std::int32_t code = codes_[i];
                out[i] = code < 0 ? missing : mapped[static_cast<std::size_t>(code)];
            }
        }
    });
}

template void TextGroups::write_codes<std::int32_t>(const std::vector<std::int32_t> &, std::int32_t,
                                                    std::int32_t *) const;
template void TextGroups::write_codes<double>(const std::vector<double> &, double, double *) const;

}  // namespace kestro::tolvane
