// The whitespace mode of compress_str_column over an object column
// (WhitespacePass): helper threads plan the rows ahead while the calling
// thread applies the plans in row order; a column of repeated labels (the
// same objects, or equal texts in objects of their own) is worked label by
// label on the calling thread.
#pragma once

#include <pybind11/pybind11.h>

#include "quendry/label_results.hpp"
#include "quendry/object_cells.hpp"
#include "quendry/repeat_cache.hpp"
#include "quendry/whitespace_plan.hpp"

#include "common/array/arrays.hpp"
#include "common/array/column_view.hpp"
#include "common/hash_mix.hpp"
#include "common/markers.hpp"
#include "common/parallel.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace kestro::quendry {
namespace py = pybind11;

// How many rows ahead the loops ask for the next text objects to be loaded.
constexpr py::ssize_t kLookAhead = 24;
// Rows planned at a time: few at first, so that the repeat cache holds the
// texts of a column of labels by the time the blocks grow, and per thread.
constexpr py::ssize_t kFirstPlanRows = py::ssize_t{1} << 13;
constexpr py::ssize_t kPlanRows = py::ssize_t{1} << 16;
constexpr std::size_t kRowsPerThread = std::size_t{1} << 12;

// Rows whose cells decide whether a column repeats its objects or texts, and
// the stretch of rows over which it must keep doing so (no more than a
// quarter of them holding an object without a result).
constexpr unsigned kTrialBits = 10;
constexpr py::ssize_t kTrialRows = py::ssize_t{1} << kTrialBits;
constexpr py::ssize_t kStretchRows = 4096;

// Whether the null test, the text form and the release of a cell run no
// Python code of the caller's (such code could change the column).
inline bool runs_no_python(PyObject *cell) {
    const PyTypeObject *type = Py_TYPE(cell);
    return cell == Py_None || type == &PyUnicode_Type || type == &PyFloat_Type || type == &PyLong_Type ||
           type == &PyBool_Type || type == &PyBytes_Type;
}

// Whitespace mode over an object column. The rows that hold exact ASCII
// texts (the bulk of a text column) need no Python code: their cells are read
// without taking a reference, a text without whitespace is left as the very
// object it is, and a text with whitespace is replaced by its non-blank
// characters (shared from the repeat cache when the column repeats it).
//
// The column is taken in blocks of rows: the reading, the tests and the
// compression of the ASCII texts of a block run first on several threads
// (WhitespacePlan), then one pass in row order applies the plan: marker
// tests, new text objects, stores, and the general path `compress_row` for
// every other row. When a row of the general path may have run the caller's
// Python code (a cell of another type, markers that need the container's own
// `in`), the rest of the block is no longer trusted to match the plan and is
// worked by the general path from the column as it is then, as is the rest
// of the column when the markers need the container's own `in`.
//
// A column whose first rows mostly repeat objects or texts is first worked
// without a team, label by label (try_repeated_objects), for as long as its
// rows keep repeating them.
//
// pd.NA and pd.NaT cells are null cells as NaN is: the first cell of each of
// their types is told by its type's name on this thread, and from then on
// the plans tell the type's cells by its address (NullTypes).
//
// Plans are made by a team of helper threads: the next block's while this
// thread applies the current one. Before this thread runs anything that
// could run Python code, it waits for the team (settle); before anything that
// could run the caller's code, it stops the team and drops the plan made
// ahead (stop_team).
template <typename Row>
class WhitespacePass {
   public:
    // `markers` are built here at the first exact ASCII text, where the
    // general path would build them, unless `compress_row` built them first.
    WhitespacePass(ObjectCells &cells, py::ssize_t n, const py::object &misslist,
                   std::unique_ptr<MarkerList> &markers, RepeatCache &cache, const Row &compress_row)
        : cells_(cells),
          column_(cells.column()),
          n_(n),
          misslist_(misslist),
          markers_(markers),
          cache_(cache),
          compress_row_(compress_row),
          helpers_(worker_count(static_cast<std::size_t>(n), kRowsPerThread) - 1) {}

    // Works every row of the column: the rows of repeated labels, then the
    // planned rows, then the general path, each taking over where the one
    // before it stops.
    void run() {
        py::ssize_t i = try_repeated_objects().value_or(0);
        i = try_planned_rows(i).value_or(i);
        general_rows(i, n_);
    }

   private:
    // A plan describes rows as they were before earlier rows were rewritten,
    // so no two rows may share memory (as they do with a stride of 0).
    bool disjoint_rows() const { return std::abs(column_.stride) >= static_cast<py::ssize_t>(sizeof(PyObject *)); }

    // What both fast passes need: the general paths are not forced, the
    // column's buffer may be read (may_read_buffer: a subclass's cells are
    // its own to read) and its rows are disjoint.
    bool fast_passes_open() const {
        return !general_paths_forced() && may_read_buffer(cells_.array()) && disjoint_rows();
    }

    // Whether `cell` (a live object) is pd.NA or pd.NaT: then its type joins
    // the null types of the plans made from now on.
    bool missing_scalar(PyObject *cell) {
        if (!cells_.is_missing_scalar_cell(cell)) {
            return false;
        }
        null_types_.add(Py_TYPE(cell));
        return true;
    }

    // --- markers ---

    // Whether the markers are built and match texts natively.
    bool native_markers() {
        if (!markers_) {
            markers_ = std::make_unique<MarkerList>(MarkerList::by_container(misslist_));
        }
        return markers_->matches_texts_natively();
    }
    // The same, waiting for the team first when the markers are still to be
    // built: building them runs Python code.
    bool settled_markers() {
        if (!markers_) {
            settle();
        }
        return native_markers();
    }
    // Whether markers that are built need the container's own `in`.
    bool markers_need_python() const { return markers_ && !markers_->matches_texts_natively(); }
    bool in_markers(PyObject *cell, Py_ssize_t length) const {
        return markers_->may_hold_text_of_length(length) && markers_->contains(cell);
    }

    // --- the team and its plans ---

    // Waits for the plan made ahead, if any.
    void settle() {
        if (ahead_) {
            team_->wait();
        }
    }
    // Waits for the team, drops the plan made ahead and plans on this thread
    // from now on.
    void stop_team() {
        settle();
        ahead_ = false;
        team_.reset();
    }
    // Makes the team, unless there is no thread to be had.
    void start_team() {
        try {
            team_ = std::make_unique<ThreadTeam>(helpers_);
        } catch (const std::system_error &) {
            helpers_ = 0;  // plan on this thread
        }
    }
    // The end of the block that starts at `begin`; blocks grow up to kPlanRows.
    py::ssize_t next_end(py::ssize_t begin) {
        const py::ssize_t end = std::min(n_, begin + block_);
        block_ = std::min(2 * block_, kPlanRows);
        return end;
    }
    // Plans rows [begin, end) into `plan`; true when the team is at it.
    bool start_plan(WhitespacePlan &plan, py::ssize_t begin, py::ssize_t end) {
        const auto rows = static_cast<std::size_t>(end - begin);
        const std::size_t parts = team_ ? std::clamp<std::size_t>(rows / kRowsPerThread, 1, team_->helpers()) : 1;
        plan.prepare(column_, null_types_, begin, end, parts);
        if (!team_) {
            plan.plan_part(0, cache_);
            return false;
        }
        // The job outlives this call: it holds the plan and the cache by address.
        team_->start([to = &plan, cache = &cache_, parts](std::size_t helper) {
            if (helper < parts) {
                to->plan_part(helper, *cache);
            }
        });
        return true;
    }
    // The plan of the block that starts at row `begin`: the one made ahead,
    // or one made now.
    const WhitespacePlan &next_plan(py::ssize_t begin) {
        if (ahead_) {
            team_->wait();
            ahead_ = false;
            current_ = 1 - current_;
        } else {
            if (!team_ && helpers_ > 0) {
                start_team();
            }
            if (start_plan(plans_[current_], begin, next_end(begin))) {
                team_->wait();
            }
        }
        return plans_[current_];
    }
    // Has the team plan the block that starts at `begin` while this thread
    // applies the current one.
    void plan_ahead(py::ssize_t begin) {
        if (team_ && begin < n_) {
            start_plan(plans_[1 - current_], begin, next_end(begin));
            ahead_ = true;
        }
    }

    // --- the planned rows ---

    // From row `from`, blocks of rows planned by the team and applied in row
    // order, the general path taking the rows a plan no longer holds for.
    // Declines unless fast_passes_open; stops, at the row it returns, when the
    // markers need the container's own `in` (the general path takes the rest).
    std::optional<py::ssize_t> try_planned_rows(py::ssize_t from) {
        if (!fast_passes_open()) {
            return std::nullopt;
        }
        py::ssize_t i = from;
        while (i < n_ && !markers_need_python()) {
            const WhitespacePlan &plan = next_plan(i);
            const py::ssize_t end = plan.end();
            plan_ahead(end);
            general_rows(apply_plan(plan), end);
            i = end;
        }
        stop_team();
        return i;
    }

    // --- columns of repeated labels ---

    // A column of labels holds a few objects on many rows, or a few texts in
    // objects of their own. Such a column is worked on this thread alone, row
    // by row, and each label is planned once: its first row is planned and
    // applied as a plan's row is, and the rows after it that hold the same
    // object (found by address) or, for exact ASCII str, an equal text (found
    // by content) repeat what was done to it, leaving the row, storing the
    // row's own object or storing the same result. Declines (nothing done)
    // unless fast_passes_open, or when few of the first rows repeat an object
    // or a text; stops, at the row it returns, once a stretch of rows repeats
    // few of them, and the planned path takes the rest.
    std::optional<py::ssize_t> try_repeated_objects() {
        if (!fast_passes_open() || !mostly_repeated()) {
            return std::nullopt;
        }
        ObjectResults results(static_cast<std::size_t>(n_));
        TextResults texts(static_cast<std::size_t>(n_));
        // A column holds its labels either as a few objects or as objects of
        // their own: rows are looked up the way the row before was found
        // first, each way in its own tight loop.
        bool texts_first = false;
        std::size_t misses = 0;
        py::ssize_t stretch_end = std::min(n_, kStretchRows);
        for (py::ssize_t i = 0; i < n_;) {
            if (i == stretch_end) {
                if (misses > static_cast<std::size_t>(kStretchRows) / 4) {
                    return i;
                }
                misses = 0;
                stretch_end = std::min(n_, i + kStretchRows);
            }
            i = texts_first ? repeat_by_text(i, stretch_end, texts) : repeat_by_address(i, stretch_end, results);
            if (i == stretch_end) {
                continue;
            }
            const py::ssize_t other =
                texts_first ? repeat_by_address(i, i + 1, results) : repeat_by_text(i, i + 1, texts);
            if (other > i) {
                texts_first = !texts_first;
                i = other;
                continue;
            }
            ++misses;
            if (!first_of_object(i, results, texts)) {
                return i + 1;
            }
            ++i;
        }
        return n_;
    }

    // Rows from `i` on, up to `end`, that hold an object with a result,
    // found by its address: each repeats what was done to its object.
    // Returns the first row not found.
    py::ssize_t repeat_by_address(py::ssize_t i, py::ssize_t end, const ObjectResults &results) {
        for (; i < end; ++i) {
            const ObjectResults::Entry *done = results.find(column_.peek(i));
            if (!done) {
                break;
            }
            if (done->result) {
                cells_.store(i, done->result);
            }
        }
        return i;
    }

    // Rows from `i` on, up to `end`, that hold an exact ASCII str whose text
    // has a result, found by its characters: each repeats what was done to
    // the text (its own object where the text is kept). Returns the first
    // row not found.
    py::ssize_t repeat_by_text(py::ssize_t i, py::ssize_t end, const TextResults &texts) {
        for (; i < end; ++i) {
            if (i + kLookAhead < n_) {
                // A cell ahead: its header, which the row's store writes, and
                // where a compact str's text starts.
                const char *ahead = reinterpret_cast<const char *>(column_.peek(i + kLookAhead));
                __builtin_prefetch(ahead, 1);
                __builtin_prefetch(ahead + sizeof(PyASCIIObject));
            }
            PyObject *cell = column_.peek(i);
            const TextResults::Entry *by_text = texts.find(cell);
            if (!by_text) {
                break;
            }
            if (by_text->result) {
                cells_.store(i, by_text->result == by_text->text.ptr() ? cell : by_text->result);
            }
        }
        return i;
    }

    // Whether most of the first rows hold an object that a row before them
    // holds, or an exact ASCII str whose text one of them holds; the trial
    // compares the cells' addresses and the texts' hashes.
    bool mostly_repeated() const {
        const py::ssize_t rows = std::min(n_, kTrialRows);
        std::array<PyObject *, std::size_t{1} << kTrialBits> seen{};
        std::array<std::uint64_t, std::size_t{1} << kTrialBits> seen_texts{};
        py::ssize_t repeats = 0;
        for (py::ssize_t i = 0; i < rows; ++i) {
            PyObject *cell = column_.peek(i);
            PyObject *&slot = seen[address_slot(cell, kTrialBits)];
            if (slot == cell) {
                ++repeats;
                continue;
            }
            slot = cell;
            if (is_ascii_text(cell)) {
                const std::uint64_t hash = TextKey(cell).hash;
                std::uint64_t &text_slot = seen_texts[top_bits(hash, kTrialBits)];
                repeats += text_slot == hash;
                text_slot = hash;
            }
        }
        return repeats * 4 >= rows * 3;
    }

    // The plan of row i, as entry 0 of row_plan_; a pd.NA or pd.NaT cell is
    // a Null row.
    WhitespacePlan::Kind plan_one_row(py::ssize_t i) {
        row_plan_.plan_row(column_, null_types_, i, cache_);
        const WhitespacePlan::Kind kind = row_plan_.kind(0);
        if (kind == WhitespacePlan::kGeneral && missing_scalar(cells_.at(i))) {
            return WhitespacePlan::kNull;
        }
        return kind;
    }

    // Row i, whose object and text have no result yet: planned and applied
    // as a row of a plan; the result is remembered where rows holding the
    // object, or an equal exact ASCII str, repeat it (not for rows of the
    // general path, nor for a text the repeat cache does not keep, which gets
    // a new object per row). False when the rest of the column is for the
    // general path (the row is done).
    bool first_of_object(py::ssize_t i, ObjectResults &results, TextResults &texts) {
        WhitespacePlan::Kind kind = plan_one_row(i);
        if (kind == WhitespacePlan::kGeneral) {
            compress_row_(i);
            return !markers_need_python();
        }
        if (kind != WhitespacePlan::kNull && !markers_) {
            // Built at the first text row, where the general path builds
            // them; building may run Python code, so the row is read again.
            if (!native_markers()) {
                compress_row_(i);
                return false;
            }
            kind = plan_one_row(i);
            if (kind == WhitespacePlan::kGeneral) {
                compress_row_(i);
                return !markers_need_python();
            }
        }
        // Held from here (no Python code runs up to the store): its address
        // stays its own while the results are kept.
        PyObject *cell = cells_.at(i);
        py::object held = py::reinterpret_borrow<py::object>(cell);
        PyObject *result = nullptr;  // the row is left as it is
        if (kind == WhitespacePlan::kSame && !in_markers(cell, row_plan_.length(0))) {
            cells_.store(i, cell);
            result = cell;
        } else if (kind == WhitespacePlan::kSpaced && !in_markers(cell, row_plan_.length(0))) {
            result = store_spaced(row_plan_, 0, i);
            if (!result) {
                return true;
            }
        }
        if (kind != WhitespacePlan::kNull) {
            texts.remember(held, result);  // the plan's kinds other than Null are exact ASCII str
        }
        results.remember(std::move(held), result);
        return true;
    }

    // --- applying a plan ---

    // Applies `plan`; returns the first row it no longer holds for (its end
    // when it held throughout).
    py::ssize_t apply_plan(const WhitespacePlan &plan) {
        const py::ssize_t begin = plan.begin();
        const auto rows = static_cast<std::size_t>(plan.end() - begin);
        for (std::size_t k = 0; k < rows; ++k) {
            const py::ssize_t i = begin + static_cast<py::ssize_t>(k);
            prefetch_ahead(plan, k, rows, i);
            const WhitespacePlan::Kind kind = plan.kind(k);
            if (kind == WhitespacePlan::kNull) {
                continue;
            }
            if (kind == WhitespacePlan::kGeneral) {
                if (missing_scalar(cells_.at(i))) {
                    continue;  // planned before its type was known: a null cell
                }
                if (!runs_no_python(cells_.at(i))) {
                    stop_team();
                    compress_row_(i);
                    return i + 1;
                }
                settle();
                compress_row_(i);
                if (markers_need_python()) {
                    return i + 1;
                }
                continue;
            }
            if (!settled_markers()) {
                stop_team();
                return i;
            }
            if (kind == WhitespacePlan::kAlnum || in_markers(cells_.at(i), plan.length(k))) {
                continue;
            }
            if (kind == WhitespacePlan::kSame) {
                cells_.store(i, cells_.at(i));
                continue;
            }
            store_spaced(plan, k, i);
        }
        return plan.end();
    }
    // Asks for the cell and the cache slot of the Spaced row kLookAhead rows
    // after entry k to be loaded.
    void prefetch_ahead(const WhitespacePlan &plan, std::size_t k, std::size_t rows, py::ssize_t i) const {
        constexpr auto ahead_rows = static_cast<std::size_t>(kLookAhead);
        if (k + ahead_rows < rows && plan.kind(k + ahead_rows) == WhitespacePlan::kSpaced) {
            __builtin_prefetch(cells_.at(i + kLookAhead), 1);
            if (!plan.known(k + ahead_rows)) {
                cache_.prefetch(plan.hash(k + ahead_rows));
            }
        }
    }
    // Row i (entry k, a Spaced row): its compressed text, from the plan, the
    // cache, or a new text object that the cache keeps. Returns the text
    // stored when the cache holds it (borrowed from the cache), else nullptr.
    PyObject *store_spaced(const WhitespacePlan &plan, std::size_t k, py::ssize_t i) {
        if (PyObject *known = plan.known(k)) {
            cells_.store(i, known);
            return known;
        }
        const char *text = plan.text(k);
        const std::size_t size = plan.size(k);
        if (PyObject *known = cache_.find(text, size, PyUnicode_1BYTE_KIND, plan.hash(k))) {
            cells_.store(i, known);
            return known;
        }
        const py::object compressed = checked(PyUnicode_New(static_cast<Py_ssize_t>(size), 127));
        std::memcpy(PyUnicode_1BYTE_DATA(compressed.ptr()), text, size);
        const bool kept = cache_.add(compressed.ptr());
        cells_.store(i, compressed.ptr());
        return kept ? compressed.ptr() : nullptr;
    }
    // Rows [from, to) by the general path.
    void general_rows(py::ssize_t from, py::ssize_t to) {
        for (py::ssize_t i = from; i < to; ++i) {
            compress_row_(i);
        }
    }

    ObjectCells &cells_;
    const ObjectColumnView &column_;
    const py::ssize_t n_;
    const py::object &misslist_;
    std::unique_ptr<MarkerList> &markers_;
    RepeatCache &cache_;
    const Row &compress_row_;

    WhitespacePlan plans_[2];
    WhitespacePlan row_plan_;  // one row at a time, for try_repeated_objects
    NullTypes null_types_;     // met so far; their objects are kept alive by cells_
    std::size_t current_ = 0;
    bool ahead_ = false;  // plans_[1 - current_] is planned for the rows after plans_[current_]
    std::size_t helpers_;
    py::ssize_t block_ = kFirstPlanRows;
    std::unique_ptr<ThreadTeam> team_;  // declared after the plans: stopped before they go
};

}  // namespace kestro::quendry
