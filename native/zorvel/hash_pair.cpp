// hash_pair: one 64-bit number per pair of cells, the same in every process.
//
// The number for a pair is the first 8 bytes, big-endian and signed, of the
// MD5 digest of the UTF-8 text str(x_i) + "," + str(y_i), where str sees the
// cell as Series.apply(str) does. When the two columns share their index the
// texts are built and hashed straight from the arrays' memory; otherwise the
// per-side texts are aligned by label the way pandas' + aligns them. The
// texts of object cells are collected first, with the GIL; the rows are then
// laid out and hashed on several threads without it (capped by
// OMP_NUM_THREADS when set).
#include <pybind11/numpy.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/array/arrays.hpp"
#include "common/arrow_texts.hpp"
#include "common/parallel.hpp"
#include "common/py/errors.hpp"
#include "common/py/general_paths.hpp"
#include "common/py/module.hpp"
#include "common/text/md5.hpp"
#include "zorvel/cell_text.hpp"
#include "zorvel/zorvel.hpp"

namespace kestro::zorvel {
namespace {

py::object object_type() {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyBaseObject_Type));
}

// A column as hash_pair reads it: an index, a name, and the cells, either
// arrow texts or a numpy array that CellTextColumn reads in place.
struct Side {
    py::object index;
    py::object name;
    py::object cells;  // None when `arrow` holds the texts
    std::optional<ArrowTexts> arrow;

    py::ssize_t size() const { return arrow ? arrow->size() : py::len(cells); }
};

// The texts of one side, readable without the GIL once gathered. Arrow
// texts and int64 cells are laid out straight into the message; the other
// kinds go through GilFreeTexts and a scratch string.
class SideTexts {
   public:
    explicit SideTexts(const Side &side) {
        if (side.arrow) {
            arrow_ = &*side.arrow;
            return;
        }
        column_.emplace(side.cells);
        texts_.emplace(*column_);
        const auto cells = typed_column(side.cells);
        if (cells && cells->type.is(CellFamily::Signed, 8) && !cells->type.swapped) {
            int64_cells_ = *cells;
        }
    }
    SideTexts(const SideTexts &) = delete;
    SideTexts &operator=(const SideTexts &) = delete;

    py::ssize_t size() const { return arrow_ ? arrow_->size() : column_->size(); }
    // Whether cells must be gathered with the GIL before append.
    bool gathers() const { return column_ && column_->holds_objects(); }
    void gather(py::ssize_t i) {
        if (texts_) {
            texts_->gather(i);
        }
    }
    // Appends the text of cell i, 0 <= i < size().
    void append(py::ssize_t i, Md5Text &out, std::string &scratch) const {
        if (arrow_) {
            const std::string_view text = arrow_->text(i);
            out.append(text.data(), text.size());
        } else if (int64_cells_) {
            // str() of a Python int, as CellTextColumn writes it: at most
            // 20 characters, written in place when they fit.
            const auto value = load_cell<std::int64_t>(int64_cells_->cell(i));
            if (char *at = out.room(20)) {
                out.commit(static_cast<std::size_t>(write_int64(value, at) - at));
            } else {
                append_int64(value, out);
            }
        } else {
            scratch.clear();
            texts_->append(i, scratch);
            out.append(scratch);
        }
    }

   private:
    // The text of an int64 cell that does not fit in place. Kept out of
    // line, so that append, called per cell, stays small.
    [[gnu::noinline]] static void append_int64(std::int64_t value, Md5Text &out) {
        char digits[64];  // 20 used; the size keeps append's copy in bounds to the compiler
        out.append(digits, static_cast<std::size_t>(write_int64(value, digits) - digits));
    }

    const ArrowTexts *arrow_ = nullptr;
    std::optional<CellTextColumn> column_;
    std::optional<GilFreeTexts> texts_;  // reads *column_
    std::optional<ColumnCells> int64_cells_;
};

// The texts of a Series that pyarrow stores, read from its Arrow buffers
// rather than as the objects of astype(object); declines for other Series,
// and for a subclass of Series, whose astype may be its own.
std::optional<ArrowTexts> try_arrow_texts(const py::object &pd, const py::object &series) {
    if (general_paths_forced() || !is_exact_pandas(series, "Series")) {
        return std::nullopt;
    }
    return ArrowTexts::of(pd, series, "hash_pair");
}

// The cells of a Series: its own array when it holds a dtype read in place,
// otherwise the objects of astype(object) (datetimes become Timestamps,
// nullable integers hold pd.NA, categoricals their categories, ...).
py::object cells_of_series(const py::object &series) {
    if (py::isinstance<py::dtype>(series.attr("dtype"))) {
        py::object values = series.attr("to_numpy")();
        if (CellTextColumn::readable(values)) {
            return values;
        }
    }
    return series.attr("astype")(object_type()).attr("to_numpy")();
}

Side side_of(const py::object &value, const char *parameter) {
    py::object pd = ns("pd");
    py::object column = column_argument(value, "hash_pair", parameter);
    Side side;
    if (py::isinstance(column, pd.attr("Series"))) {
        side.index = column.attr("index");
        side.name = column.attr("name");
        side.arrow = try_arrow_texts(pd, column);
        if (side.arrow) {
            side.cells = py::none();
            if (side.arrow->size() != static_cast<py::ssize_t>(py::len(side.index))) {
                throw py::value_error(std::string("hash_pair: the cells of ") + parameter +
                                      " are not as many as its index");
            }
            return side;
        }
        side.cells = cells_of_series(column);
    } else {
        // A one-dimensional array stands for a Series over 0..n-1; one whose
        // buffer may be read (may_read_buffer) is read in place rather than
        // copied into a Series. Other subclasses (masked arrays, ...) take
        // the Series route, which is where their own meaning of a cell is
        // honoured.
        const py::ssize_t n = py::len(column);
        const bool plain = may_read_buffer(column);
        py::object cells = plain && CellTextColumn::readable(column)
                               ? column
                               : cells_of_series(pd.attr("Series")(column));
        side.index = pd.attr("RangeIndex")(n);
        side.name = py::none();
        side.cells = cells;
    }
    if (!CellTextColumn::readable(side.cells) ||
        py::len(side.cells) != py::len(side.index)) {
        throw py::value_error(std::string("hash_pair: the cells of ") + parameter +
                              " do not form a one-dimensional array as long as its index");
    }
    return side;
}

// The name pandas gives the result of an operation between Series named
// `a` and `b` (a when both names match, else None), asked of pandas itself
// on two empty Series.
py::object matched_name(const py::object &a, const py::object &b) {
    py::object series = ns("pd").attr("Series");
    auto empty = [&](const py::object &name) {
        return series(py::list(), py::arg("dtype") = object_type(), py::arg("name") = name);
    };
    return (empty(a) + empty(b)).attr("name");
}

// Tells which cell a text failed to encode in, keeping the original error.
[[noreturn]] void rethrow_with_cell(py::error_already_set &error, const char *where,
                                    py::ssize_t position) {
    if (error.matches(PyExc_UnicodeEncodeError)) {
        try {
            error.value().attr("add_note")("hash_pair: the text of " + std::string(where) +
                                           " at position " + std::to_string(position) +
                                           " cannot be encoded as UTF-8");
        } catch (py::error_already_set &note_error) {
            // The note is a courtesy: an ordinary failure to attach it leaves
            // the original error as it was; KeyboardInterrupt and the like pass.
            if (!note_error.matches(PyExc_Exception)) {
                throw;
            }
        }
    }
    throw error;
}

// Gathers the text of cell `i` (GIL held), telling which cell failed.
void gather_cell(SideTexts &texts, py::ssize_t i, const char *where) {
    try {
        texts.gather(i);
    } catch (py::error_already_set &error) {
        rethrow_with_cell(error, where, i);
    }
}

// Rows per thread at least: on fewer, starting a thread costs more than it
// saves.
constexpr std::size_t kRowsPerWorker = std::size_t{1} << 15;

// The hash of the text `append_row(i, text, scratch)` builds for each row
// i < n (scratch: a string the row may use while it lays its text out).
// First `gather_row(i)` runs for every row in order with the GIL held (it
// collects the texts of object cells, raising the first row's error first);
// then the rows are laid out and hashed in blocks on several threads with the
// GIL released, since append_row touches no Python object.
// Without objects on either side (`gathers` false) there is nothing to
// gather.
template <typename GatherRow, typename AppendRow>
py::array_t<std::int64_t> hash_rows(py::ssize_t n, bool gathers, GatherRow &&gather_row,
                                    AppendRow &&append_row) {
    if (gathers) {
        for (py::ssize_t i = 0; i < n; ++i) {
            gather_row(i);
        }
    }
    py::array_t<std::int64_t> out(n);
    std::int64_t *hashes = out.mutable_data();
    // Each block digests its rows several at a time (md5_many).
    auto hash_block = [&](std::size_t begin, std::size_t end) {
        std::string scratch;
        md5_many(
            end - begin,
            [&](std::size_t k, Md5Text &text) {
                append_row(static_cast<py::ssize_t>(begin + k), text, scratch);
            },
            [&](std::size_t k, const std::uint8_t digest[16]) {
                hashes[begin + k] = md5_prefix_int64(digest);
            });
    };
    const auto rows = static_cast<std::size_t>(n);
    // Fewer rows than a thread takes run on this thread, with the GIL held
    // below the release threshold.
    WithoutGilFrom released(n);
    run_in_blocks(rows, worker_count(rows, kRowsPerWorker), hash_block);
    return out;
}

py::object int64_series(py::array_t<std::int64_t> values, const py::object &index,
                        const py::object &name) {
    return ns("pd").attr("Series")(values, py::arg("index") = index, py::arg("name") = name,
                                   py::arg("copy") = false);
}

// Same index on both sides: pair the cells by position.
py::object hash_by_position(const Side &x, const Side &y) {
    SideTexts xt(x), yt(y);
    const py::ssize_t n = xt.size();
    if (yt.size() != n) {
        throw py::value_error("hash_pair: x and y have equal indexes but " +
                              std::to_string(n) + " and " + std::to_string(yt.size()) +
                              " cells");
    }
    auto hashes = hash_rows(
        n, xt.gathers() || yt.gathers(),
        [&](py::ssize_t i) {
            gather_cell(xt, i, "x");
            gather_cell(yt, i, "y");
        },
        [&](py::ssize_t i, Md5Text &text, std::string &scratch) {
            xt.append(i, text, scratch);
            text.push_back(',');
            yt.append(i, text, scratch);
        });
    return int64_series(hashes, x.index, matched_name(x.name, y.name));
}

// The positions of one side's cells in the rows of an outer join of the two
// indexes (-1 where the side lacks the row's label); pandas gives None for a
// side whose index already is the joined one.
std::vector<py::ssize_t> join_positions(const py::object &indexer, py::ssize_t rows,
                                        py::ssize_t side_size) {
    std::vector<py::ssize_t> positions(static_cast<std::size_t>(rows));
    if (indexer.is_none()) {
        if (rows != side_size) {
            throw py::value_error("hash_pair: the aligned texts do not match their index");
        }
        for (py::ssize_t i = 0; i < rows; ++i) {
            positions[static_cast<std::size_t>(i)] = i;
        }
        return positions;
    }
    const auto read = py::array_t<py::ssize_t, py::array::forcecast>::ensure(indexer);
    if (!read || read.ndim() != 1 || read.shape(0) != rows) {
        throw py::value_error("hash_pair: the aligned texts do not match their index");
    }
    for (py::ssize_t i = 0; i < rows; ++i) {
        const py::ssize_t p = read.at(i);
        if (p < -1 || p >= side_size) {
            throw py::value_error("hash_pair: the aligned texts do not match their index");
        }
        positions[static_cast<std::size_t>(i)] = p;
    }
    return positions;
}

// Different indexes: the cells are paired by label as
// x.apply(str) + "," + y.apply(str) pairs them, on the outer join of the two
// indexes that pandas' own Index.join makes (the alignment of that sum), and
// the texts are joined and hashed here. A label on one side only has no text
// (NaN in pandas' sum) and is hashed as the text "nan"; its own text is never
// encoded. pandas does not add the texts: with pyarrow installed it turns
// aligned and summed texts into pyarrow strings, which encodes every text,
// paired or not, and fails on texts without a UTF-8 form.
py::object hash_by_label(const Side &x, const Side &y) {
    SideTexts xt(x), yt(y);
    const py::tuple joined = x.index.attr("join")(y.index, py::arg("how") = "outer",
                                                  py::arg("return_indexers") = true);
    const py::object index = joined[0];
    const auto n = static_cast<py::ssize_t>(py::len(index));
    const std::vector<py::ssize_t> left = join_positions(joined[1], n, xt.size());
    const std::vector<py::ssize_t> right = join_positions(joined[2], n, yt.size());
    auto hashes = hash_rows(
        n, xt.gathers() || yt.gathers(),
        [&](py::ssize_t i) {
            const py::ssize_t a = left[static_cast<std::size_t>(i)];
            const py::ssize_t b = right[static_cast<std::size_t>(i)];
            if (a >= 0 && b >= 0) {
                gather_cell(xt, a, "x");
                gather_cell(yt, b, "y");
            }
        },
        [&](py::ssize_t i, Md5Text &text, std::string &scratch) {
            const py::ssize_t a = left[static_cast<std::size_t>(i)];
            const py::ssize_t b = right[static_cast<std::size_t>(i)];
            if (a < 0 || b < 0) {
                text.append("nan", 3);
                return;
            }
            xt.append(a, text, scratch);
            text.push_back(',');
            yt.append(b, text, scratch);
        });
    return int64_series(hashes, index, matched_name(x.name, y.name));
}

}  // namespace

py::object hash_pair(const py::object &x, const py::object &y) {
    const Side xs = side_of(x, "x");
    const Side ys = side_of(y, "y");
    if (py::bool_(xs.index.attr("equals")(ys.index))) {
        return hash_by_position(xs, ys);
    }
    return hash_by_label(xs, ys);
}

}  // namespace kestro::zorvel
