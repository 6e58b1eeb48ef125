"""compress_str_column against a plain Python reading of its steps, over
modes, dtypes and layouts."""
import copy
import hashlib

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry
from support.general_paths import assert_as_general_paths, both_paths
from support.odd_inputs import INPUTS, array_subclasses, sweep_cases_beside

general_paths = both_paths(quendry, autouse=True)

NAN = float("nan")


def md5_int(text):
    return int(hashlib.md5(text.encode()).hexdigest(), 16)


def reference(X, misslist, compress_type="string"):
    """The steps in Python; returns the rewritten copy (whitespace mode) or
    the list of hash values (hash mode)."""
    X = np.asarray(X)
    texts = X.astype(str)
    if compress_type == "string":
        Y = X.copy()
        for i in range(len(X)):
            t = str(texts[i])
            if pd.isnull(X[i]) or t in misslist or t.isalnum():
                continue
            Y[i] = "".join(t.split())
        return Y
    return [NAN if pd.isnull(X[i]) or str(texts[i]) in misslist else md5_int(str(texts[i]))
            for i in range(len(X))]


def same_cells(a, b):
    assert len(a) == len(b)
    for x, y in zip(a, b):
        if isinstance(x, float) and np.isnan(x):
            assert isinstance(y, float) and np.isnan(y)
        else:
            assert type(x) is type(y) and (x is y or x == y)


CELLS = ["a b", "c", "?", "x-y", NAN, None, "  New   York\t", " \t\n", "", "-", "ünï cödé",
         "日本 語", "🙂 x", "\u3000wide\u00a0space", "tab\there", 1.5, -3, 42, True, b"by tes",
         np.float32(0.5), pd.NaT, "trail\x00", "a" * 300 + " " + "b" * 300, "ab12", "ÄÖ", pd.NA,
         np.datetime64("NaT", "ns")]


@pytest.mark.parametrize("misslist", [["?"], ["?", "", "-", NAN], [NAN], [], ("-",)])
@pytest.mark.parametrize("layout", ["plain", "strided", "repeated"])
def test_whitespace_mode_matches_python(misslist, layout):
    X = np.array(CELLS, dtype=object)
    if layout == "strided":
        X = np.array(CELLS * 2, dtype=object)[::-2]
    elif layout == "repeated":  # the same texts many times, as separate objects
        X = np.array([c + "" if isinstance(c, str) else c for c in CELLS * 300], dtype=object)
    expected = reference(X, misslist)
    result = quendry.compress_str_column(X, misslist)
    assert result is X  # works in place
    same_cells(list(X), list(expected))


@pytest.mark.parametrize("misslist", [["?"], ["?", "", "-", NAN], [NAN], []])
@pytest.mark.parametrize("compress_type", ["hash", "md5", "String"])
def test_hash_mode_matches_python(misslist, compress_type):
    X = np.array(CELLS * 3, dtype=object)
    before = X.copy()
    result = quendry.compress_str_column(X, misslist, compress_type)
    assert result.dtype == object and result is not X
    same_cells(list(result), reference(X, misslist, "hash"))
    same_cells(list(X), list(before))


# Array subclasses: the same rows on every path (a masked array's masked
# cells are rewritten in its memory as the others are); the plans of the
# object pass and the in-place unicode slots are the fast paths' own.
COMPRESS_SUBCLASSES = {
    **{f"{form} objects": X for form, X in array_subclasses(np.array(CELLS, dtype=object)).items()},
    **{f"{form} labels": X for form, X in array_subclasses(
        np.array([c + "" for c in ["a b", "?", " c", "d"] * 600], dtype=object)).items()},
    **{f"{form} unicode": X for form, X in array_subclasses(np.array(["a b", "cd e", "?", "fg"])).items()},
}


@pytest.mark.parametrize("compress_type", ["string", "hash"])
@pytest.mark.parametrize("name", list(COMPRESS_SUBCLASSES))
def test_array_subclasses_answer_as_the_general_paths(name, compress_type):
    X = COMPRESS_SUBCLASSES[name]
    assert_as_general_paths(lambda: quendry.compress_str_column(X.copy(), ["?", NAN], compress_type), quendry)


def test_documented_examples():
    X = np.array(["a b", "c", "?", "x-y", np.nan], dtype=object)
    assert quendry.compress_str_column(X, ["?"]) is X
    same_cells(list(X), ["ab", "c", "?", "x-y", NAN])
    H = quendry.compress_str_column(np.array(["a", np.nan, "?", "b c"], dtype=object), ["?"],
                                    compress_type="hash")
    same_cells(list(H), [md5_int("a"), NAN, NAN, md5_int("b c")])
    assert quendry.compress_str_column(np.array(["abc"], dtype=object), [], "hash")[0] == \
        191415658344158766168031473277922803570


@pytest.mark.parametrize("X", [
    np.array(["a b", "cd e", "?", "fg"]),
    np.array(["a b", "cd e", "?", "fg"], dtype=">U4"),
    np.array([b"a b", b"cd e", b"?", b"fg"]),
])
def test_fixed_width_columns(X):
    expected = reference(X, ["?"])
    hashes = quendry.compress_str_column(X, ["?"], "hash")
    same_cells(list(hashes), reference(X, ["?"], "hash"))
    assert quendry.compress_str_column(X, ["?"]) is X
    assert X.tolist() == expected.tolist() and X.dtype == expected.dtype


def test_columns_without_text_and_lists():
    for X in (np.array([1.5, 2.0]), np.arange(3)):
        assert quendry.compress_str_column(X, ["?"]) is X
        assert quendry.compress_str_column(X, ["?"], "hash") is X
    column = ["a b", "c d"]
    result = quendry.compress_str_column(column, ["?"])
    assert column == ["a b", "c d"] and result.tolist() == ["ab", "cd"]
    numbers = quendry.compress_str_column([1, 2], ["?"])
    assert isinstance(numbers, np.ndarray) and numbers.tolist() == [1, 2]


def test_hash_mode_without_hashes_is_float():
    for X in (np.array([np.nan, "?", None], dtype=object), np.array([], dtype=object)):
        result = quendry.compress_str_column(X, ["?"], "hash")
        assert result.dtype == np.float64 and np.isnan(result).all()


def test_hashes_are_kept_whole():
    result = quendry.compress_str_column(np.array(["x" * 50, "y"], dtype="U50"), [], "hash")
    assert result.dtype == object
    assert result.tolist() == [md5_int("x" * 50), md5_int("y")]


def test_read_only_column():
    X = np.array(["a b", "c"], dtype=object)
    X.setflags(write=False)
    with pytest.raises(ValueError, match="read-only"):
        quendry.compress_str_column(X, ["?"])
    assert X.tolist() == ["a b", "c"]
    assert quendry.compress_str_column(X, ["?"], "hash").tolist() == [md5_int("a b"), md5_int("c")]
    only_alnum = np.array(["ab", "?"], dtype=object)
    only_alnum.setflags(write=False)
    assert quendry.compress_str_column(only_alnum, ["?"]) is only_alnum


def test_errors():
    with pytest.raises(TypeError):
        quendry.compress_str_column(np.array(["a"], dtype=object), None)
    # None as the marker list is only consulted for a non-null row.
    assert quendry.compress_str_column(np.array([np.nan], dtype=object), None) is not None
    with pytest.raises(ValueError):
        quendry.compress_str_column(np.array([["a b"]], dtype=object), ["?"])
    with pytest.raises(UnicodeEncodeError):
        quendry.compress_str_column(np.array(["a\ud800"], dtype=object), [], "hash")
    with pytest.raises(UnicodeDecodeError):
        quendry.compress_str_column(np.array([b"\xe9 x"], dtype=object), [])


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


def test_failing_text_form_propagates():
    X = np.array(["a b", Unprintable()], dtype=object)
    with pytest.raises(RuntimeError, match="no text"):
        quendry.compress_str_column(X, ["?"], "hash")
    with pytest.raises(RuntimeError, match="no text"):
        quendry.compress_str_column(X, ["?"])


class Rewriter:
    """A marker whose equality test rewrites the column being scanned."""

    def __init__(self, column):
        self.column = column

    def __eq__(self, other):
        self.column[:] = "".join(["z", " ", "z"])  # fresh objects: the old cells are freed
        return False

    __hash__ = None


def test_marker_rewriting_the_column_mid_scan():
    X = np.array(["".join(["a", " b"]), "".join(["c", " d"])], dtype=object)
    assert quendry.compress_str_column(X, [Rewriter(X)]) is X
    assert X.tolist() == ["z z", "zz"]  # row 1 rewrote row 0 again
    Y = np.array(["".join(["1", ".5"]), "2"], dtype=object)
    np.testing.assert_array_equal(quendry.numpy_floatstr2float(Y, [Rewriter(Y)]), [1.5, NAN])



# Long columns are planned in blocks on several threads while earlier blocks
# are rewritten; the answer must be the row-by-row one whatever the number of
# threads, and a row that runs the caller's code must see (and leave) the
# column as a row-by-row loop would.

def fresh(text):
    """An equal text that is a new object (as texts read from a file are)."""
    return (text + "#")[:-1]


def long_column(rows, seed):
    rng = np.random.default_rng(seed)
    pool = [c for c in CELLS if not (isinstance(c, str) and c.endswith("\x00"))] + [
        "New  York", "Los\tAngeles 1", "x" * 40 + " y" * 20, " \t ", "Rio de\x1fJaneiro", "a\x0bb"]
    cells = []
    for i, pick in enumerate(rng.integers(0, len(pool) + 1, rows)):
        if pick == len(pool):
            cells.append(f"item {i} of {rows}")  # a text seen once
        else:
            c = pool[pick]
            cells.append(fresh(c) if isinstance(c, str) else c)
    return np.array(cells, dtype=object)


@pytest.mark.parametrize("threads", ["1", "3", None])
@pytest.mark.parametrize("misslist", [["?", "", "-", NAN], ["x-y", "ab12"]])
def test_long_columns_match_python(monkeypatch, threads, misslist):
    if threads is None:
        monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    else:
        monkeypatch.setenv("OMP_NUM_THREADS", threads)
    X = long_column(150_000, seed=len(misslist))
    before = X.copy()
    expected = reference(X, misslist)
    assert quendry.compress_str_column(X, misslist) is X
    same_cells(list(X), list(expected))
    # A text without whitespace stays the very object it was.
    kept = [i for i, c in enumerate(before) if isinstance(c, str) and "".join(c.split()) == c]
    assert all(X[i] is before[i] for i in kept)


def sequential_reference(X, misslist):
    """Row by row over the column as it is at each row, for columns of texts,
    NaN and objects whose text form may rewrite the column."""
    for i in range(len(X)):
        cell = X[i]
        if cell is None or (isinstance(cell, float) and np.isnan(cell)):
            continue
        t = str(cell)
        if t in misslist or t.isalnum():
            continue
        X[i] = "".join(t.split())


class ColumnRewriter:
    """A cell whose text form rewrites the rows after it, freeing their texts."""

    def __init__(self, target, row, span):
        self.target, self.row, self.span = target, row, span

    def __str__(self):
        for j in range(self.row + 1, min(len(self.target), self.row + self.span)):
            self.target[j] = fresh("q r" if j % 2 else "qq")
        return "rewriter text"


class NeverEqual:
    def __eq__(self, other):
        return False

    __hash__ = None


@pytest.mark.parametrize("misslist", [["?"], ["?", NeverEqual()]])
def test_caller_code_mid_column_sees_the_column_as_it_is(misslist):
    rows = 120_000
    texts = [fresh(["a b", "cd", "e-f", "g h i", "?"][i % 5]) + (f" {i}" if i % 7 == 0 else "")
             for i in range(rows)]
    X = np.array(texts, dtype=object)
    Y = np.array(texts, dtype=object)
    for row in (9_000, 70_000):  # inside the second block and a later one
        X[row] = ColumnRewriter(X, row, 30_000)
        Y[row] = ColumnRewriter(Y, row, 30_000)
    Y[50_000] = NAN
    X[50_000] = NAN
    sequential_reference(Y, misslist)
    assert quendry.compress_str_column(X, misslist) is X
    assert X.tolist() == Y.tolist()


def test_rows_sharing_one_cell():
    base = np.array([fresh("a b")], dtype=object)
    X = np.lib.stride_tricks.as_strided(base, shape=(50_000,), strides=(0,))
    assert X.flags.writeable
    quendry.compress_str_column(X, ["?"])
    assert base[0] == "ab"


def test_read_only_long_column_fails_at_its_first_rewrite():
    X = np.array([fresh("ab")] * 100_000 + [fresh("a b")] + [fresh("c d")] * 10, dtype=object)
    X.setflags(write=False)
    before = X.copy()
    with pytest.raises(ValueError, match="read-only"):
        quendry.compress_str_column(X, ["?"])
    assert all(x is y for x, y in zip(X, before))


# The sweep's odd inputs with quendry's own.
ODD_INPUTS = {**INPUTS, **sweep_cases_beside(__file__).EXTRA_INPUTS}


@pytest.mark.parametrize("label", list(ODD_INPUTS))
def test_whitespace_compression_of_odd_input(label):
    # Works in place: a text or object array it accepts is the array it returns.
    value = ODD_INPUTS[label]
    work = value.copy() if hasattr(value, "copy") else copy.copy(value)
    try:
        result = quendry.compress_str_column(work, quendry.global_missing_values_reference_list)
    except Exception:
        return
    if isinstance(work, np.ndarray) and work.dtype.kind in "OSUV":
        assert result is work


class Text(str):
    """A str subclass: its text form and equality are its own business."""


@pytest.mark.parametrize("threads", ["1", None])
def test_columns_of_repeated_objects_match_python(monkeypatch, threads):
    # A column of labels holds each label object on many rows; rows holding the
    # same object must still each get the row-by-row answer, whatever the kind
    # of the object (spaced, plain, marker, null, non-ASCII, subclass, NUL).
    if threads is None:
        monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    else:
        monkeypatch.setenv("OMP_NUM_THREADS", threads)
    labels = [fresh(t) for t in ("new york", " san  jose", "a b c", "plain", "x-y", "?", "",
                                 "日本 語", "trail\x00", "tab\there")]
    labels += [NAN, None, Text("sub class"), Text("plain"), 42]
    rng = np.random.default_rng(7)
    picks = rng.integers(0, len(labels) + 1, 120_000)
    X = np.array([labels[p] if p < len(labels) else f"row {i}" for i, p in enumerate(picks)],
                 dtype=object)
    expected = reference(X, ["?", "", "-", NAN])
    assert quendry.compress_str_column(X, ["?", "", "-", NAN]) is X
    same_cells(list(X), list(expected))
