"""compress_str_column's whitespace mode on columns that hold a few labels on
many rows, as the same objects (a column of label objects) or as equal texts
in objects of their own (what pandas' "str" and "string" columns hand out,
with pd.NA or NaN for a missing cell), against a row-by-row Python reading:
each row must get the row-by-row answer whatever the objects around it, the
markers, the layout, the write flag, or code of the caller's that runs
mid-column and rewrites it. Columns whose rows mostly hold texts of their
own take the planned path; the tables below mix both, and columns that turn
from one to the other. Every test runs on the fast paths and on the general
path they bypass."""
import hashlib

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry
from support import self_rewriting
from support.extension_dtypes import NEEDS_PYARROW
from support.general_paths import both_paths
from support.missing_cells import MISSING_SCALARS

general_paths = both_paths(quendry, autouse=True)

NAN = float("nan")
DEFAULT = ["?", "", "-", NAN]


def fresh(text):
    """An equal text that is a new object."""
    return (text + "#")[:-1]


class Text(str):
    """A str subclass: its text form and equality are its own business."""


class NeverEqual:
    def __eq__(self, other):
        return False

    __hash__ = None

    def __repr__(self):
        return "NeverEqual()"


def row_by_row(X, misslist):
    """The steps row by row, over the column as it is at each row (writing
    into X)."""
    for i in range(len(X)):
        cell = X[i]
        if cell is None or (isinstance(cell, float) and np.isnan(cell)):
            continue
        if not isinstance(cell, str) and pd.isnull(cell):
            continue
        t = cell.decode("ascii") if isinstance(cell, bytes) else str(cell)
        t = t.rstrip("\x00")
        if t in misslist or t.isalnum():
            continue
        X[i] = "".join(t.split())


def typed(cell):
    """A cell as its type and value, NaN as a value equal to itself."""
    if isinstance(cell, float) and np.isnan(cell):
        return type(cell), "nan"
    return type(cell), cell if cell is not pd.NA else "<NA>"


def same_cells(got, expected):
    assert [typed(c) for c in got] == [typed(c) for c in expected]


# Label objects of every kind a column of labels holds: spaced, plain,
# punctuated (kept as it is), markers, nulls, non-ASCII, subclasses, NUL
# endings, numbers (bools beside ints, -0.0), bytes, pd.NA.
LABELS = {
    "spaced": ["new york", " san  jose", "a b c", "tab\there", "x" * 40 + " y" * 30, "\x1fa\x0bb"],
    "plain": ["plain", "ab12", "x-y", "a.b", "Zz"],
    "markers": ["?", "", "-", "NA"],
    "nulls": [NAN, None, pd.NA, np.float64("nan")],
    "non-ASCII": ["日本 語", "ünï cödé", "\u3000wide\u00a0space", "Zürich"],
    "subclasses": [Text("sub class"), Text("plain"), Text("?")],
    "NUL endings": ["trail\x00", "a b\x00"],
    "numbers": [42, True, 1, -0.0, 0.0, 1.5, 10**30],
    "bytes": [b"by tes", b"plain"],
}

MISSLISTS = [DEFAULT, ["?"], [], ["x-y", "NA", "new york"], ("-", "a b c"), [NAN, None],
             ["?", NeverEqual()], {"?", "plain"}, ["?", 1, True]]


def misslist_id(misslist):
    """The same id in every process: a set's items sorted, whatever the
    process's string hashing."""
    if isinstance(misslist, set):
        return "{" + ", ".join(map(repr, sorted(misslist))) + "}"
    return repr(misslist)


def label_column(kinds, rows, seed, distinct_share=0.0):
    """`rows` cells drawn from the labels of `kinds`, each label one object
    on all its rows; a share of rows holds a text of its own instead."""
    rng = np.random.default_rng(seed)
    pool = [fresh(c) if isinstance(c, str) and type(c) is str else c
            for kind in kinds for c in LABELS[kind]]
    picks = rng.integers(0, len(pool), rows)
    own = rng.random(rows) < distinct_share
    cells = [f"row {i} x" if own[i] else pool[p] for i, p in enumerate(picks)]
    column = np.empty(rows, dtype=object)
    column[:] = cells
    return column


def check(X, misslist):
    expected = X.copy()
    row_by_row(expected, misslist)
    before = X.copy()
    assert quendry.compress_str_column(X, misslist) is X
    same_cells(list(X), list(expected))
    # A text the call leaves as it is stays the very object it was.
    for i, (old, new) in enumerate(zip(before, X)):
        if type(old) is str and old == new:
            assert new is old, i
    return before


@pytest.mark.parametrize("misslist", MISSLISTS, ids=misslist_id)
@pytest.mark.parametrize("kinds", [["spaced", "plain"], ["spaced", "markers", "nulls"], list(LABELS)],
                         ids=["texts", "texts, markers and nulls", "every kind"])
def test_columns_of_labels_match_row_by_row(kinds, misslist):
    check(label_column(kinds, 20_000, seed=len(kinds)), misslist)


@pytest.mark.parametrize("misslist", [DEFAULT, ["x-y", "NA", "new york"]], ids=repr)
@pytest.mark.parametrize("share", [0.05, 0.2, 0.5])
def test_labels_among_texts_of_their_own(share, misslist):
    check(label_column(list(LABELS), 30_000, seed=3, distinct_share=share), misslist)


@pytest.mark.parametrize("order", ["labels then own texts", "own texts then labels", "alternating"])
def test_columns_that_change_character(order):
    labels = label_column(["spaced", "plain", "markers", "nulls"], 20_000, seed=5)
    own = np.array([f"own {i} t" for i in range(20_000)], dtype=object)
    if order == "labels then own texts":
        X = np.concatenate([labels, own])
    elif order == "own texts then labels":
        X = np.concatenate([own, labels])
    else:
        X = np.concatenate([labels[:5000], own[:9000], labels[5000:], own[9000:]])
    check(X, DEFAULT)


def test_rows_of_one_spaced_label_share_one_result():
    # Each repeated label is compressed once: its rows hold one new text.
    labels = [fresh("new york"), fresh(" san  jose"), fresh("plain"), fresh("x-y")]
    X = np.array([labels[i % 4] for i in range(10_000)], dtype=object)
    check(X, DEFAULT)
    for k in range(4):
        assert len({id(X[i]) for i in range(k, len(X), 4)}) == 1
    assert X[2] is labels[2] and X[3] is labels[3]


def test_rows_sharing_one_cell_of_a_label():
    base = np.array([fresh("a  b")], dtype=object)
    X = np.lib.stride_tricks.as_strided(base, shape=(5_000,), strides=(0,))
    quendry.compress_str_column(X, DEFAULT)
    assert base[0] == "ab"


def test_read_only_column_of_labels():
    plain = [fresh("plain"), fresh("ab12"), NAN, None, fresh("?")]
    X = np.array([plain[i % 5] for i in range(20_000)], dtype=object)
    X.setflags(write=False)
    before = X.copy()
    # Nothing to rewrite: no error.
    assert quendry.compress_str_column(X, DEFAULT) is X
    assert all(x is y for x, y in zip(X, before))
    # The first row that needs a store raises, the rows before it untouched.
    for label in ("x-y", "a b"):
        Y = before.copy()
        Y[15_000] = fresh(label)
        Y.setflags(write=False)
        kept = Y.copy()
        with pytest.raises(ValueError, match="read-only"):
            quendry.compress_str_column(Y, DEFAULT)
        assert all(x is y for x, y in zip(Y, kept))


def test_failing_text_form_among_labels_stops_at_its_row():
    class Failing:
        def __str__(self):
            raise RuntimeError("no text")

    labels = [fresh("a b"), fresh("c d"), fresh("plain")]
    X = np.array([labels[i % 3] for i in range(9_000)], dtype=object)
    X[6_001] = Failing()
    with pytest.raises(RuntimeError, match="no text"):
        quendry.compress_str_column(X, DEFAULT)
    assert list(X[:6_000]) == ["ab", "cd", "plain"] * 2_000
    assert all(x is labels[i % 3] for i, x in enumerate(X[6_002:], start=6_002))


class ColumnRewriter:
    """A cell whose text form rewrites the rows after it with new objects,
    freeing the labels they held unless something else holds them."""

    def __init__(self, target, row, span, labels):
        self.target, self.row, self.span, self.labels = target, row, span, labels

    def __str__(self):
        for j in range(self.row + 1, min(len(self.target), self.row + self.span)):
            self.target[j] = fresh(self.labels[j % len(self.labels)])
        return "rewriter text"


class MarkerAppender:
    """A cell whose text form adds a marker to the caller's list."""

    def __init__(self, misslist, marker):
        self.misslist, self.marker = misslist, marker

    def __str__(self):
        self.misslist.append(self.marker)
        return "appender"


@pytest.mark.parametrize("labels", [["a b", "cd", "e-f"], ["q r", "?", "zz"]])
def test_caller_code_among_labels_sees_the_column_as_it_is(labels):
    rows = 40_000

    def build():
        objects = [fresh(t) for t in ("a b", "cd", "e-f", "g h i", "?")]
        X = np.array([objects[i % 5] for i in range(rows)], dtype=object)
        for row in (7_000, 25_000):
            X[row] = ColumnRewriter(X, row, 8_000, labels)
        X[20_000] = NAN
        return X

    X, Y = build(), build()
    row_by_row(Y, ["?"])
    assert quendry.compress_str_column(X, ["?"]) is X
    assert [type(c).__name__ if isinstance(c, ColumnRewriter) else c for c in X.tolist()] == \
        [type(c).__name__ if isinstance(c, ColumnRewriter) else c for c in Y.tolist()]


def test_markers_added_by_a_cell_before_the_first_text():
    def build(misslist):
        labels = [fresh("a b"), fresh("c d")]
        X = np.array([labels[i % 2] for i in range(5_000)], dtype=object)
        X[0] = NAN
        X[1] = MarkerAppender(misslist, "a b")
        return X

    got_list, expected_list = ["?"], ["?"]
    X, Y = build(got_list), build(expected_list)
    row_by_row(Y, expected_list)
    quendry.compress_str_column(X, got_list)
    assert X[2:].tolist() == Y[2:].tolist() and got_list == expected_list


@pytest.mark.parametrize("hook", self_rewriting.HOOKS)
def test_self_rewriting_cells_among_labels(hook):
    labels = [fresh(t) for t in ("a b", "cd", "x y z", "?")]
    X = np.array([labels[i % 4] for i in range(6_000)], dtype=object)
    for row in (1_000, 4_000):
        cell = self_rewriting.Rewriting(hook, fresh(f"cell {row}"), self_rewriting.GENERATIONS)
        X[row] = cell
        self_rewriting.settle(cell, X)
    try:
        quendry.compress_str_column(X, DEFAULT)
    except Exception:
        pass
    self_rewriting.touch(X)


def test_empty_slots_among_labels():
    X = np.empty(5_000, dtype=object)  # numpy fills it with None
    labels = [fresh("a b"), fresh("plain")]
    X[::3] = labels[0]
    X[1::3] = labels[1]
    expected = X.copy()
    row_by_row(expected, DEFAULT)
    quendry.compress_str_column(X, DEFAULT)
    same_cells(list(X), list(expected))


# --- labels as pandas' typed columns hand them over ------------------------------


def own_objects(column):
    """The column with each exact str row in an object of its own, as
    `to_numpy()` of a "str" or "string" column gives it."""
    out = np.empty(len(column), dtype=object)
    out[:] = [fresh(c) if type(c) is str else c for c in column]
    return out


def own_texts(rows, seed):
    """Texts seen once each (the planned path), a few spaced or plain."""
    words = ["a b", "cd", "e-f", "g h i"]
    return np.array([f"{words[(i * 7 + seed) % 4]} {i}" if i % 3 else f"w{i}" for i in range(rows)],
                    dtype=object)


ROWS = 30_000
# Rows of the missing cells: the first rows, where the column's kind is
# tried; the edges of the first blocks of rows the planned path takes and of
# the stretches the labels' path checks; a regular scatter; 2% at random;
# every row but a few.
MISSING_ROWS = {
    "first rows": [0, 1, 2],
    "block edges": [1023, 1024, 4095, 4096, 8191, 8192, 8193, 24_575, 24_576, ROWS - 1],
    "every 50th": list(range(7, ROWS, 50)),
    "2% at random": list(np.flatnonzero(np.random.default_rng(11).random(ROWS) < 0.02)),
    "most rows": [i for i in range(ROWS) if i % 97],
}
LAYOUTS = {
    "labels as own objects": lambda: own_objects(label_column(["spaced", "plain", "markers"], ROWS, seed=21)),
    "label objects": lambda: label_column(["spaced", "plain", "markers"], ROWS, seed=21),
    "texts of their own": lambda: own_texts(ROWS, seed=4),
}


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("where", list(MISSING_ROWS))
@pytest.mark.parametrize("missing", list(MISSING_SCALARS) + ["NaN"])
def test_missing_scalars_anywhere_are_null_cells(missing, where, layout):
    X = LAYOUTS[layout]()
    X[MISSING_ROWS[where]] = MISSING_SCALARS.get(missing, NAN)
    check(X, DEFAULT)


@pytest.mark.parametrize("misslist", MISSLISTS, ids=misslist_id)
@pytest.mark.parametrize("kinds", [["spaced", "plain"], ["spaced", "markers", "nulls"], list(LABELS)],
                         ids=["texts", "texts, markers and nulls", "every kind"])
def test_labels_in_objects_of_their_own_match_row_by_row(kinds, misslist):
    X = own_objects(label_column(kinds, 20_000, seed=len(kinds) + 1))
    X[::41] = pd.NA
    check(X, misslist)


@pytest.mark.parametrize("share", [0.05, 0.2, 0.5])
def test_labels_in_objects_of_their_own_among_texts_seen_once(share):
    X = own_objects(label_column(list(LABELS), 30_000, seed=13, distinct_share=share))
    X[5::33] = pd.NA
    check(X, DEFAULT)


def twins(length):
    """Texts of `length` characters that differ in one place: the first, the
    last, or the middle character, spaced or not."""
    base = "ab" * length
    texts = set()
    for k in {0, length // 2, length - 1}:
        for c in "z ":
            texts.add(base[:k] + c + base[k + 1:length])
    return sorted(t[:length] for t in texts) + [" " + base[:length - 1]]


@pytest.mark.parametrize("lengths", [range(1, 9), range(9, 17), range(15, 19), range(17, 40, 4)],
                         ids=lambda r: f"{r.start}-{r.stop - 1}")
def test_texts_that_differ_in_one_character_stay_apart(lengths):
    # Short labels are found again by their characters, long ones by content.
    labels = [t for length in lengths for t in twins(length)] + ["", " "]
    rng = np.random.default_rng(17)
    X = own_objects(np.array([labels[p] for p in rng.integers(0, len(labels), 20_000)], dtype=object))
    check(X, ["?", "", "zbabz"])


def test_rows_of_one_spaced_text_share_one_result_across_objects():
    # Equal texts in objects of their own share one plan: every row of a
    # spaced label gets one new text, every other row keeps its own object.
    texts = ["new york", " san  jose", "plain", "x-y"]
    X = np.empty(12_000, dtype=object)
    X[:] = [fresh(texts[i % 4]) for i in range(12_000)]
    X[7::50] = pd.NA
    before = check(X, DEFAULT)
    for k in range(2):
        results = {id(X[i]) for i in range(k, len(X), 4) if X[i] is not pd.NA}
        assert len(results) == 1
    for k in range(2, 4):
        assert all(X[i] is before[i] for i in range(k, len(X), 4))


def labels_in_objects_of_their_own(column):
    """The column with each label row in an object of its own, pd.NA and
    pd.NaT on some rows."""
    column = own_objects(column)
    column[3::17] = pd.NA
    column[5::29] = pd.NaT
    return column


@pytest.mark.parametrize("layout", [lambda column: column, labels_in_objects_of_their_own],
                         ids=["label objects", "objects of their own"])
@pytest.mark.parametrize("step", [1, 2, -1, -3])
def test_strided_columns_of_labels(step, layout):
    base = layout(label_column(["spaced", "plain", "markers", "nulls", "non-ASCII"], 30_000, seed=9))
    X = base[::step]
    expected_base = base.copy()
    row_by_row(expected_base[::step], DEFAULT)
    assert quendry.compress_str_column(X, DEFAULT) is X
    same_cells(list(base), list(expected_base))


def test_read_only_labels_in_objects_of_their_own():
    plain = ["plain", "ab12", pd.NA, pd.NaT, "?"]
    X = np.empty(20_000, dtype=object)
    X[:] = [fresh(plain[i % 5]) if isinstance(plain[i % 5], str) else plain[i % 5] for i in range(20_000)]
    X.setflags(write=False)
    before = X.copy()
    assert quendry.compress_str_column(X, DEFAULT) is X
    assert all(x is y for x, y in zip(X, before))
    for label in ("x-y", "a b"):
        Y = before.copy()
        Y[15_000:] = [fresh(label) for _ in range(5_000)]
        Y.setflags(write=False)
        with pytest.raises(ValueError, match="read-only"):
            quendry.compress_str_column(Y, DEFAULT)
        assert all(x is y for x, y in zip(Y, before[:15_000]))


def md5_or_nan(X, misslist):
    """Hash mode row by row."""
    out = []
    for cell in X:
        if cell is None or (not isinstance(cell, str) and pd.isnull(cell)):
            out.append(NAN)
            continue
        t = cell.decode("ascii") if isinstance(cell, bytes) else str(cell)
        t = t.rstrip("\x00")
        out.append(NAN if t in misslist else int(hashlib.md5(t.encode()).hexdigest(), 16))
    return out


@pytest.mark.parametrize("misslist", [DEFAULT, ["x-y", "NA", "new york"], [NAN, None]], ids=repr)
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_hash_mode_on_labels_with_missing_scalars(layout, misslist):
    X = LAYOUTS[layout]()
    X[3::41] = pd.NA
    X[::97] = pd.NaT
    before = X.copy()
    result = quendry.compress_str_column(X, misslist, "hash")
    assert result.dtype == object
    same_cells(list(result), md5_or_nan(before, misslist))
    assert all(x is y for x, y in zip(X, before))


TEXT_DTYPES = ["str", "string[python]", pytest.param("string[pyarrow]", marks=NEEDS_PYARROW)]


@pytest.mark.parametrize("dtype", TEXT_DTYPES)
def test_columns_pandas_hands_over(dtype):
    labels = ["new york", " san  jose", "a b c", "plain", "x y", "?", "x-y"]
    rng = np.random.default_rng(23)
    series = pd.Series([labels[p] for p in rng.integers(0, len(labels), 30_000)], dtype=dtype)
    series[rng.random(30_000) < 0.02] = None  # NaN in a "str" column, pd.NA in a "string" one
    X = series.to_numpy(dtype=object)
    hashes = quendry.compress_str_column(X, DEFAULT, "hash")
    same_cells(list(hashes), md5_or_nan(X, DEFAULT))
    check(X, DEFAULT)
