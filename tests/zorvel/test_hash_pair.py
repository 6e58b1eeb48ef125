import decimal
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import zorvel as zorvel_module
from support.general_paths import assert_as_general_paths, both_paths
from support.odd_inputs import array_subclasses

# The Arrow text reader against the object route it bypasses.
general_paths = both_paths(zorvel_module)


class Shouting:
    def __str__(self):
        return "LOUD ✓"


class Broken:
    def __str__(self):
        raise RuntimeError("no text")


class Interrupting:
    def __str__(self):
        raise KeyboardInterrupt


# Every column kind paired with a short object column; the texts must be the
# ones Series.apply(str) sees after astype(object).
COLUMNS = {
    "int64": pd.Series([0, -1, 2**63 - 1, -(2**63)]),
    "int8": pd.Series([-128, 0, 5, 127], dtype="int8"),
    "uint64": pd.Series([0, 1, 2**64 - 1, 2**63], dtype="uint64"),
    "float64": pd.Series([0.1, -0.0, float("nan"), float("inf"), 1e20, 1e16, 1e-5, 3.0]),
    "float32": pd.Series([0.1, 1.0, -2.5, float("-inf")], dtype="float32"),
    "float16": pd.Series([0.1, 65504.0, 6e-8, float("nan")], dtype="float16"),
    "bool": pd.Series([True, False, True, False]),
    "object": pd.Series(["a", "héllo wörld", "", "日本"], dtype=object),
    "mixed objects": pd.Series([None, 7, 2**70, 1.0, True, decimal.Decimal("1.10"),
                                (1, "a"), Shouting(), np.float64(2.5), np.str_("np")],
                               dtype=object),
    "str dtype": pd.Series(["a", None, "c", "ü"], dtype="str"),
    "nullable Int64": pd.Series([1, None, -3, 4], dtype="Int64"),
    "category": pd.Series(["x", "y", None, "x"], dtype="category"),
    "datetime": pd.Series(pd.to_datetime(["2020-01-01 00:00:00", "2020-01-01 10:30:00.5", None,
                                          "1970-01-01 00:00:00"], format="ISO8601")),
    "datetime tz": pd.Series(pd.date_range("2021-03-28", periods=4, freq="h", tz="Europe/Paris")),
    "timedelta": pd.Series(pd.to_timedelta([1, 2, 3, 4], unit="D")),
    "complex": pd.Series([1 + 2j, 0j, -1.5j, 3 + 0j]),
}


@pytest.mark.parametrize("name", COLUMNS)
def test_matches_pandas_and_hashlib(zorvel, name, reference):
    x = COLUMNS[name]
    y = pd.Series(["p", "q", "r", "s"] * 3, dtype=object)[: len(x)]
    pd.testing.assert_series_equal(zorvel.hash_pair(x, y), reference(x, y))
    pd.testing.assert_series_equal(zorvel.hash_pair(y, x), reference(y, x))


def test_pair_order_and_texts(zorvel, md5_int):
    x, y = pd.Series([1, 2]), pd.Series(["a", "b"])
    assert zorvel.hash_pair(x, y).tolist() == [md5_int("1,a"), md5_int("2,b")]
    assert zorvel.hash_pair(y, x).tolist() == [md5_int("a,1"), md5_int("b,2")]


@pytest.mark.parametrize("length", [1, 2, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000])
def test_digest_across_block_boundaries(zorvel, length, md5_int):
    x = pd.Series(["a" * (length - 1), "é" * (length // 2)], dtype=object)
    y = pd.Series(["", "z"], dtype=object)
    assert zorvel.hash_pair(x, y).tolist() == [md5_int("a" * (length - 1) + ","),
                                               md5_int("é" * (length // 2) + ",z")]


def test_same_numbers_in_another_process(zorvel):
    x, y = pd.Series([1, 2]), pd.Series(["a", "b"])
    script = (
        "import pandas as pd\n"
        "from kestro_libs.taviron.transforms import zorvel\n"
        "print(zorvel.hash_pair(pd.Series([1, 2]), pd.Series(['a', 'b'])).tolist())\n"
    )
    env = dict(os.environ, PYTHONHASHSEED="12345", PYTHONPATH=os.pathsep.join(sys.path))
    output = subprocess.run([sys.executable, "-c", script], env=env, check=True,
                            capture_output=True, text=True).stdout
    assert output.strip() == str(zorvel.hash_pair(x, y).tolist())


@pytest.mark.parametrize(
    "x_name, y_name, expected",
    [("a", "a", "a"), ("a", "b", None), ("a", None, None), (None, None, None),
     (float("nan"), float("nan"), "nan")],
)
def test_result_name_follows_pandas_arithmetic(zorvel, x_name, y_name, expected):
    for y_index in ([0, 1], [1, 2]):  # positional and label-aligned paths
        result = zorvel.hash_pair(pd.Series([1, 2], name=x_name),
                                  pd.Series([3, 4], index=y_index, name=y_name))
        assert str(result.name) == str(expected)


@pytest.mark.parametrize(
    "x_index, y_index",
    [
        (["a", "b", "c"], ["a", "b", "c"]),   # equal non-range index
        ([2, 0, 1], [0, 1, 2]),               # same labels, other order
        ([0, 1, 2], [1, 2, 3]),               # partial overlap
        ([0, 1, 2], [5, 6, 7]),               # no overlap: every row hashes "nan"
        ([0, 0, 1], [0, 1, 1]),               # duplicated labels
    ],
)
def test_alignment_by_label(zorvel, x_index, y_index, reference):
    x = pd.Series([1, 2, 3], index=x_index)
    y = pd.Series([0.5, 1.5, 2.5], index=y_index)
    result = zorvel.hash_pair(x, y)
    pd.testing.assert_series_equal(result, reference(x, y))


def test_label_on_one_side_only_hashes_nan(zorvel, md5_int):
    result = zorvel.hash_pair(pd.Series([1, 2], index=[0, 1]), pd.Series(["a"], index=[1]))
    assert result.tolist() == [md5_int("nan"), md5_int("2,a")]


def test_strided_and_reversed_views(zorvel, md5_int, reference):
    frame = pd.DataFrame({"a": np.arange(10), "b": np.arange(10) * 0.5, "c": list("abcdefghij")})
    view = frame.iloc[::-3]
    pd.testing.assert_series_equal(zorvel.hash_pair(view["a"], view["c"]),
                                   reference(view["a"], view["c"]))
    matrix = np.arange(20, dtype=np.int32).reshape(10, 2)
    expected = [md5_int(f"{a},{b}") for a, b in matrix[::-2]]
    assert zorvel.hash_pair(matrix[::-2, 0], matrix[::-2, 1]).tolist() == expected


@pytest.mark.parametrize(
    "x, y",
    [
        (np.array([1, 2, 3]), np.array(["a", "b", "c"], dtype=object)),
        (np.array([1.5, 2.0]), [True, None]),
        (np.array(["u", "v"]), pd.Series([1, 2])),
        (np.array(["2020-01-01", "2020-06-01"], dtype="datetime64[D]"), [1, 2]),
        (np.ma.array([1, 2, 3], mask=[False, True, False]), np.arange(3, dtype=np.uint8)),
    ],
)
def test_arrays_and_lists_read_as_series_over_positions(zorvel, x, y, reference):
    result = zorvel.hash_pair(x, y)
    expected = reference(pd.Series(x), pd.Series(y))
    pd.testing.assert_series_equal(result, expected)
    assert result.index.equals(pd.RangeIndex(len(x)))


def test_arrays_of_different_lengths_align_by_position(zorvel, md5_int):
    result = zorvel.hash_pair(np.array([1, 2, 3]), np.array([7]))
    assert result.tolist() == [md5_int("1,7"), md5_int("nan"), md5_int("nan")]


def test_inputs_are_left_untouched(zorvel):
    values = np.array([3, 1, 2])
    values.flags.writeable = False
    texts = pd.Series(["b", "a", "c"], index=[2, 0, 1])
    zorvel.hash_pair(values, texts)
    zorvel.hash_pair(texts, pd.Series(values))
    assert values.tolist() == [3, 1, 2]
    assert texts.tolist() == ["b", "a", "c"] and texts.index.tolist() == [2, 0, 1]


def test_empty(zorvel):
    result = zorvel.hash_pair(pd.Series([], dtype="int64"), pd.Series([], dtype=object))
    assert result.dtype == np.int64 and len(result) == 0


@pytest.mark.parametrize(
    "x, error, match",
    [
        (np.zeros((2, 2)), ValueError, "one-dimensional"),
        (np.float64(1.0), TypeError, "pandas Series"),
        (5, TypeError, "pandas Series"),
        (pd.DataFrame({"a": [1, 2]}), TypeError, "pandas Series"),
        (None, TypeError, "pandas Series"),
    ],
)
def test_bad_input(zorvel, x, error, match):
    with pytest.raises(error, match=match):
        zorvel.hash_pair(x, pd.Series([1, 2]))
    with pytest.raises(error, match=match):
        zorvel.hash_pair(pd.Series([1, 2]), x)


@pytest.mark.parametrize("aligned", [True, False])
def test_lone_surrogate_is_a_clear_error(zorvel, aligned):
    x = pd.Series(["ok", "bad \ud800"], dtype=object)
    y = pd.Series([1, 2], index=[0, 1] if aligned else [1, 0])
    with pytest.raises(UnicodeEncodeError) as caught:
        zorvel.hash_pair(x, y)
    assert any("position 1" in note for note in caught.value.__notes__)


def test_label_without_pair_never_encodes_its_text(zorvel, md5_int):
    # The cell has no partner, so its text is never joined or hashed.
    x = pd.Series(["bad \ud800", "fine"], index=[5, 6], dtype=object)
    y = pd.Series(["y"], index=[6], dtype=object)
    assert zorvel.hash_pair(x, y).tolist() == [md5_int("nan"), md5_int("fine,y")]


@pytest.mark.parametrize("error, cell", [(RuntimeError, Broken()),
                                         (KeyboardInterrupt, Interrupting())])
def test_errors_of_str_pass_through(zorvel, error, cell):
    with pytest.raises(error):
        zorvel.hash_pair(pd.Series([cell], dtype=object), pd.Series([1]))


def test_float_texts_are_python_reprs_for_any_bit_pattern(zorvel, reference):
    # The text of a float cell is laid out natively; it must equal repr()
    # for every double: random bit patterns cover subnormals, huge and tiny
    # exponents and both notations, the listed values the layout boundaries.
    rng = np.random.default_rng(7)
    random_bits = rng.integers(0, 2**64, 20_000, dtype=np.uint64).view(np.float64)
    boundaries = [0.0, -0.0, 1e16, 9999999999999998.0, 1e15, 1e-4, 9.999e-5, 1e-5, 5e-324,
                  1.7976931348623157e308, 2.0**53, 1e22, 0.1, 2 / 3, 100.0, np.nan, np.inf, -np.inf]
    for values in (random_bits, np.array(boundaries), np.float32(rng.normal(size=2000))):
        x = pd.Series(values)
        y = pd.Series(np.zeros(len(values), dtype=np.int64))
        pd.testing.assert_series_equal(zorvel.hash_pair(x, y), reference(x, y))


def test_integer_texts_at_every_digit_count(zorvel, reference):
    # Integer cells of every width, and Python ints in object cells, are laid
    # out natively; each digit count from 1 to 20 and both signs must read as
    # str() does. The values sit on either side of every power of ten.
    edges = sorted({v for k in range(20) for v in (10**k - 1, 10**k, 10**k + 1)} | {2**63 - 1})
    for dtype in ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", object):
        if dtype is object:
            values = [v for e in edges for v in (e, -e)] + [2**64 - 1, -(2**63)]
        else:
            info = np.iinfo(dtype)
            values = [v for e in edges for v in (e, -e) if info.min <= v <= info.max]
            values += [info.min, info.max]
        x = pd.Series(np.array(values, dtype=dtype))
        y = pd.Series(np.arange(len(values)))
        pd.testing.assert_series_equal(zorvel.hash_pair(x, y), reference(x, y))


def _arrow_texts():
    """String columns whose values pyarrow stores, in the layouts read from
    the arrow buffers directly and in the ones left to the object route."""
    pytest.importorskip("pyarrow")
    texts = [f"{word}{i}" if i % 7 else "" for i, word in
             zip(range(60), ["north", "Zürich", "日本語 ✓", "a" * 50] * 15)]
    plain = pd.Series(texts, dtype="str")
    return {
        "str": plain,
        "str, sliced": plain.iloc[7:],  # the arrow array starts at an offset
        "str, two chunks": pd.concat([plain.iloc[:25], plain.iloc[25:]], ignore_index=True),
        "string[pyarrow]": pd.Series(texts, dtype="string[pyarrow]"),
        "str with missing": pd.Series(texts[:30] + [None] + texts[31:], dtype="str"),
        "string[pyarrow] with missing": pd.Series([None] + texts[1:], dtype="string[pyarrow]"),
    }


@pytest.mark.parametrize("name", ["str", "str, sliced", "str, two chunks", "string[pyarrow]",
                                  "str with missing", "string[pyarrow] with missing"])
def test_arrow_string_columns(zorvel, name, reference, general_paths):
    texts = _arrow_texts()[name]
    ids = pd.Series(np.arange(len(texts), dtype=np.int64) * 7919 - 10**12, index=texts.index)
    pd.testing.assert_series_equal(zorvel.hash_pair(ids, texts), reference(ids, texts))
    pd.testing.assert_series_equal(zorvel.hash_pair(texts, texts), reference(texts, texts))
    # Paired by label: every other label of the texts is missing on the ids.
    shifted = ids.iloc[::2]
    pd.testing.assert_series_equal(zorvel.hash_pair(texts, shifted), reference(texts, shifted))


@pytest.mark.parametrize("arrow_type", ["string", "large_string"])
def test_arrow_dtype_text_columns(zorvel, reference, arrow_type, general_paths):
    # pd.ArrowDtype columns of texts hash as their str objects do, whole,
    # sliced, in several chunks and with missing cells.
    pa = pytest.importorskip("pyarrow")
    dtype = pd.ArrowDtype(getattr(pa, arrow_type)())
    plain = _arrow_texts()["str"]
    texts = plain.astype(dtype)
    columns = [texts, texts.iloc[7:], pd.concat([texts.iloc[:25], texts.iloc[25:]], ignore_index=True),
               pd.Series(list(plain.iloc[:30]) + [None] + list(plain.iloc[31:]), dtype=dtype)]
    for column in columns:
        ids = pd.Series(np.arange(len(column), dtype=np.int64) * 7919 - 10**12, index=column.index)
        as_objects = column.astype(object)
        pd.testing.assert_series_equal(zorvel.hash_pair(ids, column), reference(ids, as_objects))
        pd.testing.assert_series_equal(zorvel.hash_pair(column, column),
                                       zorvel.hash_pair(as_objects, as_objects))
        pd.testing.assert_series_equal(zorvel.hash_pair(column, ids.iloc[::2]),
                                       zorvel.hash_pair(as_objects, ids.iloc[::2]))


def test_rows_of_mixed_lengths_in_one_run(zorvel, md5_int):
    # Enough rows for the digests to run several messages at a time: texts
    # from empty to several blocks long, and int64 digits that no longer
    # fit the one-block slot behind a long text.
    rng = np.random.default_rng(3)
    lengths = rng.permutation(np.repeat(np.arange(0, 201), 2))
    x = pd.Series(["ü" * (n // 2) + "x" * (n % 2) for n in lengths], dtype=object)
    y = pd.Series(rng.integers(-(2**63), 2**63 - 1, len(x), dtype=np.int64))
    y.iloc[:4] = [0, -1, 2**63 - 1, -(2**63)]
    expected = [md5_int(f"{a},{b}") for a, b in zip(x, y)]
    assert zorvel.hash_pair(x, y).tolist() == expected
    assert zorvel.hash_pair(y, x).tolist() == [md5_int(f"{b},{a}") for a, b in zip(x, y)]


def test_arrow_texts_that_are_not_utf8_fail_as_their_objects_do(zorvel, general_paths):
    # Arrow arrays built from raw buffers are not checked by pyarrow: such
    # a column must fail as astype(object) fails on it, not hash its bytes.
    pa = pytest.importorskip("pyarrow")
    offsets = pa.py_buffer(np.array([0, 1, 3] + [3] * 20, dtype=np.int32).tobytes())
    raw = pa.Array.from_buffers(pa.string(), 22, [None, offsets, pa.py_buffer(b"a\xed\xa0")])
    texts = pd.Series(pd.arrays.ArrowStringArray(pa.chunked_array([raw])))
    with pytest.raises(Exception) as expected:
        texts.astype(object)
    with pytest.raises(type(expected.value)):
        zorvel.hash_pair(pd.Series(np.arange(22)), texts)


# A plain array is read in place; a subclass takes the Series route, where
# its own meaning of a cell is honoured (a masked cell is missing).
@pytest.mark.parametrize("kind, base", [
    ("int64", np.array([0, -1, 2**63 - 1, -(2**63)])),
    ("floats", np.array([0.1, -0.0, float("nan"), float("inf")])),
    ("objects", np.array(["a", None, 2**70, -0.0], dtype=object)),
    ("texts", np.array(["a", "héllo", "", "日本"])),
])
@pytest.mark.parametrize("form", ["masked", "subclass", "matrix"])
def test_array_subclasses_answer_as_the_general_paths(zorvel, form, kind, base, general_paths):
    x = array_subclasses(base)[form]
    y = pd.Series(["p", "q", "r", "s"], dtype="string[pyarrow]")
    assert_as_general_paths(lambda: zorvel.hash_pair(x, y), zorvel)
    assert_as_general_paths(lambda: zorvel.hash_pair(y, x), zorvel)


class ShoutingTexts(pd.Series):
    """A Series whose astype gives its texts in capitals: the route through
    astype(object) honours it, a reader of the Arrow buffers would not."""

    @property
    def _constructor(self):
        return ShoutingTexts

    def astype(self, dtype, *args, **kwargs):
        return pd.Series([str(v).upper() for v in self.tolist()], index=self.index).astype(dtype, *args, **kwargs)


@pytest.mark.parametrize("dtype", ["string[pyarrow]", "str", object])
def test_series_subclasses_answer_as_the_general_paths(zorvel, dtype, general_paths):
    x = ShoutingTexts(["a", "b c"], dtype=dtype)
    assert_as_general_paths(lambda: zorvel.hash_pair(x, pd.Series([1, 2])), zorvel)
