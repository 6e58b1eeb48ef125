"""Text columns whose values pyarrow stores are counted from their Arrow
buffers: every predicate built on the distinct count answers for them what
it answers for the same texts as str objects (an object array, which takes
the object route), on every Arrow layout pandas hands out. Columns the
buffers cannot answer for (missing cells, texts that are not UTF-8, Series
subclasses) keep the object route, with its errors and its four lines."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel, quendry
from support.count_answers import PREDICATES, OneTextSeries, answers
from support.general_paths import both_paths

pa = pytest.importorskip("pyarrow")

general_paths = both_paths(prandel, quendry, autouse=True)

# Texts that a byte-wise comparison could confuse: empty, equal first or last
# bytes, lengths around the 8 bytes held whole, embedded NUL, multi-byte
# UTF-8 (2, 3 and 4 bytes), long texts sharing a prefix.
POOL = ["", "a", "a\x00", "\x00a", "ab", "abc", "abcd", "abcde", "abcdXe", "abcdYe",
        "label_0", "label_1", "12345678", "12345679", "02345678", "123456789",
        "123456788", "é", "e\u0301", "日本語", "日本語 ✓", "😀", "😀x", "x" * 40,
        "x" * 39 + "y", "y" + "x" * 39, "x" * 41, " a", "a ", "A", "nan", "None",
        # 9 to 24 bytes, held whole in three words (the first 8, the middle 8,
        # the last 8), told apart by one byte in each place
        "customer_001_x", "customer_001_y", "customer_002_x", "customer_001_xx",
        "ab" * 8, "ab" * 8 + "a", "ab" * 8 + "b", "ba" * 8 + "b", "é" * 6 + "x", "é" * 6 + "y",
        "abcdefgh" + "M" + "12345678", "abcdefgh" + "N" + "12345678", "x" * 24, "x" * 23 + "y",
        "x" * 11 + "y" + "x" * 12,
        # longer texts that share those three words and differ elsewhere
        "A" * 8 + "1" * 8 + "B" * 8 + "2" * 8 + "C" * 8,
        "A" * 8 + "1" * 7 + "3" + "B" * 8 + "2" * 8 + "C" * 8,
        "A" * 8 + "1" * 8 + "B" * 8 + "3" + "2" * 7 + "C" * 8]


def text_columns(rng):
    """(label, list of texts) at the thresholds of the predicates."""
    yield "one text", ["abc"] * 30
    yield "one empty text", [""] * 30
    yield "two texts", ["a", "a\x00"] * 3
    yield "prefix texts", ["x" * 40, "x" * 39 + "y", "x" * 41] * 11
    for distinct in (1, 2, 3, 4, 19, 20, 21, len(POOL)):
        for rows in (distinct, distinct + 1, int(np.ceil(distinct / 0.8)), 10 * distinct,
                     10 * distinct + 1, 10 * distinct - 1):
            if rows < distinct:
                continue
            picked = [POOL[k] for k in rng.integers(0, distinct, rows)]
            picked[:distinct] = POOL[:distinct]
            yield f"{distinct} of {rows}", picked
    # Past the small sizes of the counting table, and many long texts.
    many = [f"word {i:06d} " * (1 + i % 3) for i in range(6000)]
    yield "6000 texts", many
    yield "6000 texts, 4000 distinct", many[:4000] + many[:2000]
    # Many long ids between one prefix and one suffix, so that their first,
    # middle and last 8 bytes agree: found by their hash.
    ids = ["user_prefix_" + f"{i:05d}" + "_middle_" + f"{i % 7}" * 8 + "_account_suffix"
           for i in range(3000)]
    yield "3000 ids sharing their ends", ids + ids[::3]
    yield "20 ids sharing their ends", [ids[k % 20] for k in range(400)]
    yield "labels of 13 to 17 bytes", [f"customer_{k % 12:03d}_" + "x" * (k % 12 % 5)
                                       for k in range(500)]


def arrow_layouts(texts):
    """The same texts in each Arrow layout of a pandas Series."""
    plain = pd.Series(texts, dtype="str")
    out = {
        "str": plain,
        "string[pyarrow]": pd.Series(texts, dtype="string[pyarrow]"),
        "ArrowDtype string": pd.Series(texts, dtype=pd.ArrowDtype(pa.string())),
        "ArrowDtype large_string": pd.Series(texts, dtype=pd.ArrowDtype(pa.large_string())),
        "str, other index": pd.Series(texts, dtype="str", index=np.arange(len(texts))[::-1] * 3,
                                      name="labels"),
    }
    if len(texts) > 1:
        cut = len(texts) // 2
        # Several chunks, and arrays that start at an offset into their buffers.
        out["str, two chunks"] = pd.concat([plain.iloc[:cut], plain.iloc[cut:]])
        out["string[pyarrow], two chunks"] = pd.concat(
            [out["string[pyarrow]"].iloc[:cut], out["string[pyarrow]"].iloc[cut:]])
        out["large_string, two chunks"] = pd.concat(
            [out["ArrowDtype large_string"].iloc[cut:], out["ArrowDtype large_string"].iloc[:cut]])
    return out


def test_arrow_columns_count_as_their_objects():
    rng = np.random.default_rng(11)
    for label, texts in text_columns(rng):
        for layout, column in arrow_layouts(texts).items():
            for view_label, view in [("whole", column), ("sliced", column.iloc[3:]),
                                     ("strided", column.iloc[::2])]:
                objects = np.array(list(view), dtype=object)
                assert answers(view) == answers(objects), (label, layout, view_label)
                assert answers(view) == answers(pd.Series(objects)), (label, layout, view_label)


@pytest.mark.parametrize("layout", ["str", "string[pyarrow]", "ArrowDtype string",
                                    "ArrowDtype large_string"])
def test_empty_arrow_columns_divide_by_zero(layout):
    for column in [arrow_layouts([])[layout], arrow_layouts(["a", "b"])[layout].iloc[2:],
                   pd.concat([arrow_layouts([])[layout]] * 2)]:
        assert len(column) == 0
        assert prandel.is_constant(column) is False
        for name in ["is_categorical", "is_lt80pc_unique_int", "is_categorical_mult_cats",
                     "is_not_categorical"]:
            with pytest.raises(ZeroDivisionError):
                getattr(prandel, name)(column)


@pytest.mark.parametrize("layout", ["str", "string[pyarrow]", "ArrowDtype string",
                                    "ArrowDtype large_string"])
@pytest.mark.parametrize("name", ["is_categorical", "is_lt80pc_unique_int"])
def test_missing_cells_keep_the_object_route(layout, name, capsys):
    # numpy.unique cannot order a missing cell among texts: the count fails
    # as it does on the column's objects, and the four lines describe it.
    column = arrow_layouts(["a", None, "b", "a"])[layout]
    assert column.isna().sum() == 1
    with pytest.raises(TypeError) as raised:
        getattr(prandel, name)(column)
    converted = np.asanyarray(column)
    with pytest.raises(TypeError) as direct:
        np.unique(np.where(pd.isna(converted), np.nan, converted))
    assert str(raised.value) == str(direct.value)
    assert capsys.readouterr().out.splitlines() == [
        f"exception {raised.value}",
        str(type(column)),
        *str(column).splitlines(),
        "True",
    ]


def test_missing_cells_past_the_threshold_still_fail():
    # The missing cell lies after the 20th distinct text: counting stops
    # there on the object route too, yet numpy.unique is asked and fails.
    texts = [f"t{i}" for i in range(30)] + [None]
    for column in arrow_layouts(texts).values():
        with pytest.raises(TypeError):
            prandel.is_categorical(column)


def test_texts_that_are_not_utf8_fail_as_their_objects_do():
    # Arrow arrays built from raw buffers are not checked by pyarrow: such a
    # column fails as its conversion to objects fails, without a count.
    offsets = pa.py_buffer(np.array([0, 1, 3] + [3] * 20, dtype=np.int32).tobytes())
    raw = pa.Array.from_buffers(pa.string(), 22, [None, offsets, pa.py_buffer(b"a\xed\xa0")])
    texts = pd.Series(pd.arrays.ArrowStringArray(pa.chunked_array([raw])))
    with pytest.raises(Exception) as expected:
        np.asanyarray(texts)
    for name in PREDICATES:
        with pytest.raises(type(expected.value)):
            getattr(prandel, name)(texts)


def test_series_subclasses_and_frames_take_the_object_route():
    texts = ["a", "b", "c"] * 10
    assert prandel.is_constant(OneTextSeries(texts, dtype="str")) is True
    assert prandel.is_constant(pd.Series(texts, dtype="str")) is False
    frame = pd.DataFrame({"a": pd.Series(texts, dtype="str"),
                          "b": pd.Series(texts[::-1], dtype="str")})
    assert answers(frame) == answers(frame.to_numpy(dtype=object))


def test_python_storage_keeps_the_object_route():
    texts = ["a", "b", "c"] * 10
    for column in [pd.Series(texts, dtype="string[python]"),
                   pd.Series(texts, dtype=pd.StringDtype("python", na_value=np.nan))]:
        assert answers(column) == answers(np.array(texts, dtype=object))


def test_counting_stops_at_the_threshold_with_the_same_answers():
    # Many distinct texts: is_categorical stops after 20 of them.
    texts = [f"id-{i}" for i in range(100_000)]
    for column in arrow_layouts(texts).values():
        assert answers(column) == {"is_categorical": False, "is_not_categorical": True,
                                   "is_categorical_mult_cats": False, "is_constant": False,
                                   "is_lt80pc_unique_int": False}


def test_quendry_counting_rule_reads_arrow_columns_as_their_objects():
    # FCplus.is_num_column_categorical counts through the same counter.
    rule = quendry.FCplus.is_num_column_categorical
    rng = np.random.default_rng(5)
    for distinct, rows in [(1, 10), (2, 1000), (5, 20), (7, 200), (30, 200), (32, 32)]:
        texts = [POOL[k] for k in rng.integers(0, distinct, rows)]
        texts[:distinct] = POOL[:distinct]
        objects = np.array(texts, dtype=object)
        for column in arrow_layouts(texts).values():
            for uni_max, uni_ratio in [(100, 0.1), (3, 0.5), (0, 0.1)]:
                assert rule(column, uni_max, uni_ratio) is rule(objects, uni_max, uni_ratio), (
                    distinct, rows, uni_max)
