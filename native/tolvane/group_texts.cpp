// One table of texts by content (TextTable) serves both: TextGroups fills
// one per block of rows on the block's thread (a row holding the object of
// the row before takes its key without a look at the text) and merges the
// blocks' keys in block order; FittedTexts fills one with the fitted texts,
// which every thread then only reads.
#include "tolvane/group_texts.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "common/hash_mix.hpp"
#include "common/parallel.hpp"
#include "common/text/byte_words.hpp"

namespace kestro::tolvane {
// A text's content as the table compares it: its code units as CPython
// stores them (equal texts have the same width: see same_text in
// text/text_compare.hpp), held in one word when they fit in 8 bytes and
// hashed otherwise, beside their size and width. Texts of 2^28 bytes or
// more are not keyed here (shape 0).
struct TextContent {
    std::uint64_t word = 0;
    std::uint32_t shape = 0;  // bytes << 3 | width; 0 for no content

    static TextContent of(PyObject *text) {
        const auto width = static_cast<std::size_t>(PyUnicode_KIND(text));
        const auto bytes = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) * width;
        if (bytes >= (std::size_t{1} << 28)) {
            return TextContent{};
        }
        const char *data = static_cast<const char *>(PyUnicode_DATA(text));
        return TextContent{bytes <= 8 ? short_text_word(data, bytes) : text_hash(data, bytes),
                       static_cast<std::uint32_t>(bytes << 3 | width)};
    }
    std::size_t bytes() const { return shape >> 3; }
    std::uint64_t hash() const { return mix_bits(word ^ (std::uint64_t{shape} * 0xff51afd7ed558ccdULL)); }
};

// Distinct texts with a dense number each (0, 1, ... in the order they are
// added), found by content. Open addressing, a key's slot from the top bits
// of its hash, at most a quarter full (most searches end in the first slot
// they look at); a slot holds the content and the number in 16 bytes, so
// that the table of a thousand keys stays in the core's own caches, and a
// text of up to 8 bytes is settled in its slot.
class TextTable {
   public:
    TextTable() : slots_(64) {}

    // The number of `text` (of content `content`), adding it as
    // `keys.size()` (pushed onto keys and contents) when it is new.
    std::int32_t find_or_add(PyObject *text, const TextContent &content, std::vector<PyObject *> &keys,
                             std::vector<TextContent> &contents) {
        const std::size_t i = locate(text, content, keys);
        if (slots_[i].shape != 0) {
            return slots_[i].number;
        }
        slots_[i] = Slot{content.word, content.shape, static_cast<std::int32_t>(keys.size())};
        keys.push_back(text);
        contents.push_back(content);
        if (keys.size() * 4 > slots_.size()) {
            grow();
        }
        return static_cast<std::int32_t>(keys.size() - 1);
    }

    // The number of `text` (of content `content`), or -1 when absent.
    std::int32_t find(PyObject *text, const TextContent &content, const std::vector<PyObject *> &keys) const {
        const Slot &slot = slots_[locate(text, content, keys)];
        return slot.shape != 0 ? slot.number : -1;
    }

   private:
    struct Slot {
        std::uint64_t word = 0;
        std::uint32_t shape = 0;  // 0: an empty slot
        std::int32_t number = 0;
    };

    // The slot holding `text`, or the empty slot where it would go (`keys`
    // holding the texts by number).
    std::size_t locate(PyObject *text, const TextContent &content, const std::vector<PyObject *> &keys) const {
        std::size_t i = slot_of(content.hash());
        for (;;) {
            const Slot &slot = slots_[i];
            if (slot.shape == 0 ||
                (slot.word == content.word && slot.shape == content.shape &&
                 (content.bytes() <= 8 ||
                  same_long_text(keys[static_cast<std::size_t>(slot.number)], text, content.bytes())))) {
                return i;
            }
            i = (i + 1) & (slots_.size() - 1);
        }
    }

    static bool same_long_text(PyObject *a, PyObject *b, std::size_t bytes) {
        return a == b || same_bytes(static_cast<const char *>(PyUnicode_DATA(a)),
                                    static_cast<const char *>(PyUnicode_DATA(b)), bytes);
    }

    std::size_t slot_of(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        --shift_;
        for (const Slot &slot : old) {
            if (slot.shape != 0) {
                std::size_t i = slot_of(TextContent{slot.word, slot.shape}.hash());
                while (slots_[i].shape != 0) {
                    i = (i + 1) & (slots_.size() - 1);
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    unsigned shift_ = 64 - 6;
};

namespace {

using py::ssize_t;

// From this many rows on, the rows are grouped in blocks on several threads.
constexpr ssize_t kThreadFrom = 100000;
// Rows per block at least.
constexpr std::size_t kRowsPerBlock = 1 << 15;
// How many rows ahead the loop asks for a cell's object.
constexpr ssize_t kObjectAhead = 32;

// Up to kSize rows read ahead of their searches in the table: each row's
// cell, how it reads and, for a text, its content. Reading a batch first
// lets the processor overlap the rows' reads of memory, which the searches
// (whose branches it cannot foresee) would otherwise keep apart.
struct RowBatch {
    static constexpr std::size_t kSize = 32;
    std::size_t count = 0;
    PyObject *cell[kSize];
    KeyCell kind[kSize];
    TextContent content[kSize];

    // Reads rows [first, min(first + kSize, end)).
    void read(const ObjectColumnView &rows, const PyTypeObject *na_type, std::size_t first, std::size_t end) {
        count = std::min(kSize, end - first);
        for (std::size_t j = 0; j < count; ++j) {
            const auto row = static_cast<ssize_t>(first + j);
            if (first + j + kObjectAhead < end) {
                prefetch_text_object(rows.peek(row + kObjectAhead));
            }
            cell[j] = rows.peek(row);
            kind[j] = key_cell(cell[j], na_type);
            content[j] = kind[j] == KeyCell::kText ? TextContent::of(cell[j]) : TextContent{};
        }
    }
};

// Contiguous runs of rows for `blocks` threads, each starting at a multiple
// of 64 rows.
std::vector<std::pair<std::size_t, std::size_t>> row_runs(std::size_t rows, std::size_t blocks) {
    const std::size_t per = ((rows + blocks - 1) / blocks + 63) / 64 * 64;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t begin = 0; begin < rows || runs.empty(); begin += per) {
        runs.emplace_back(begin, std::min(rows, begin + per));
    }
    return runs;
}

// How many threads read `rows` rows.
std::size_t reading_threads(std::size_t rows) {
    return rows < static_cast<std::size_t>(kThreadFrom) ? 1 : worker_count(rows, kRowsPerBlock);
}

// The keys of one block, in the order of their first row there.
struct BlockKeys {
    std::vector<PyObject *> keys;
    std::vector<TextContent> contents;
    std::vector<std::int64_t> counts;
    std::size_t missing = 0;
    bool usable = true;
};

// Groups rows [begin, end) into `out`, writing each row's key number to
// codes[i] when codes is given. Stops at a cell that is not a key cell
// (out.usable false).
void group_block(const ObjectColumnView &rows, const PyTypeObject *na_type, std::size_t begin,
                 std::size_t end, std::int32_t *codes, BlockKeys &out) {
    // Counted here, written once: the blocks' results share cache lines.
    TextTable table;
    std::vector<PyObject *> keys;
    std::vector<TextContent> contents;
    std::vector<std::int64_t> counts;
    std::size_t missing = 0;
    PyObject *last = nullptr;
    bool have_last = false;
    std::int32_t last_number = -1;
    RowBatch batch;
    for (std::size_t from = begin; from < end; from += RowBatch::kSize) {
        batch.read(rows, na_type, from, end);
        for (std::size_t j = 0; j < batch.count; ++j) {
            PyObject *cell = batch.cell[j];
            if (!have_last || cell != last) {
                switch (batch.kind[j]) {
                    case KeyCell::kText:
                        if (batch.content[j].shape == 0) {
                            out.usable = false;
                            return;
                        }
                        last_number = table.find_or_add(cell, batch.content[j], keys, contents);
                        if (static_cast<std::size_t>(last_number) == counts.size()) {
                            counts.push_back(0);
                        }
                        break;
                    case KeyCell::kMissing: last_number = -1; break;
                    case KeyCell::kOther: out.usable = false; return;
                }
                last = cell;
                have_last = true;
            }
            if (codes) {
                codes[from + j] = last_number;
            }
            if (last_number >= 0) {
                ++counts[static_cast<std::size_t>(last_number)];
            } else {
                ++missing;
            }
        }
    }
    out.keys = std::move(keys);
    out.contents = std::move(contents);
    out.counts = std::move(counts);
    out.missing = missing;
}

}  // namespace

std::optional<TextGroups> TextGroups::of(const ObjectColumnView &rows, const PyTypeObject *na_type,
                                         bool keep_codes) {
    const auto n = static_cast<std::size_t>(rows.size);
    const auto runs = row_runs(n, reading_threads(n));
    const std::size_t blocks = runs.size();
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
            const auto range = runs[b];
            groups.blocks_[b].begin = range.first;
            groups.blocks_[b].end = range.second;
            group_block(rows, na_type, range.first, range.second, codes, found[b]);
        }
    });
    if (std::any_of(found.begin(), found.end(), [](const BlockKeys &keys) { return !keys.usable; })) {
        return std::nullopt;
    }
    // The blocks' keys in block order: a key's number is that of its first row.
    TextTable table;
    std::vector<TextContent> contents;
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

std::optional<FittedTexts> FittedTexts::of(const ObjectColumnView &texts) {
    FittedTexts fitted;
    std::vector<TextContent> contents;
    for (ssize_t k = 0; k < texts.size; ++k) {
        PyObject *text = texts.peek(k);
        if (text == nullptr || Py_TYPE(text) != &PyUnicode_Type || !PyUnicode_IS_READY(text)) {
            return std::nullopt;
        }
        const TextContent content = TextContent::of(text);
        if (content.shape == 0 ||
            fitted.table_->find_or_add(text, content, fitted.texts_, contents) != static_cast<std::int32_t>(k)) {
            return std::nullopt;
        }
    }
    return fitted;
}

FittedTexts::FittedTexts() : table_(std::make_unique<TextTable>()) {}
FittedTexts::FittedTexts(FittedTexts &&) noexcept = default;
FittedTexts::~FittedTexts() = default;

std::optional<std::vector<FittedTexts::Run>> FittedTexts::find_rows(const ObjectColumnView &rows,
                                                                    const PyTypeObject *na_type,
                                                                    const std::vector<std::size_t> &sizes,
                                                                    std::int32_t *position) const {
    const auto n = static_cast<std::size_t>(rows.size);
    const auto ranges = row_runs(n, reading_threads(n));
    std::vector<Run> runs(ranges.size());
    std::vector<char> usable(ranges.size(), 1);
    run_in_blocks(runs.size(), runs.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            // Counted here, written once: the runs' results share cache lines.
            Run run;
            run.begin = ranges[b].first;
            run.end = ranges[b].second;
            std::size_t bytes = 0;
            std::size_t missing = 0;
            bool readable = true;
            RowBatch batch;
            for (std::size_t from = run.begin; from < run.end && readable; from += RowBatch::kSize) {
                batch.read(rows, na_type, from, run.end);
                for (std::size_t j = 0; j < batch.count; ++j) {
                    std::int32_t at = kMissing;
                    switch (batch.kind[j]) {
                        case KeyCell::kText: {
                            const TextContent &content = batch.content[j];
                            at = content.shape == 0 ? kUnseen : table_->find(batch.cell[j], content, texts_);
                            if (at >= 0) {
                                bytes += sizes[static_cast<std::size_t>(at)];
                            } else {
                                run.unseen.push_back(from + j);
                            }
                            break;
                        }
                        case KeyCell::kMissing: ++missing; break;
                        case KeyCell::kOther: readable = false; break;
                    }
                    position[from + j] = at;
                }
            }
            run.bytes = bytes;
            run.missing = missing;
            usable[b] = readable;
            runs[b] = std::move(run);
        }
    });
    if (std::find(usable.begin(), usable.end(), 0) != usable.end()) {
        return std::nullopt;
    }
    return runs;
}

}  // namespace kestro::tolvane
