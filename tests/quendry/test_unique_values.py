"""get_unique_values and numpy_column_float2str: numpy.unique's answer,
with a text fallback for values that cannot be ordered."""
import datetime
import logging

import numpy as np
import pytest

from kestro_libs.utils import quendry
from support.general_paths import assert_as_general_paths, both_paths
from support.odd_inputs import array_subclasses

# Every case on the native counting of texts, then on numpy's unique (the
# module's switch set).
general_paths = both_paths(quendry, autouse=True)

nan = np.nan


def obj(*values):
    return np.array(values, dtype=object)


@pytest.mark.parametrize("column", [
    obj("b", "a", "a", "é", "Z", "日本", "", " ", "a" * 1000, "\U0001f600", "ab", "a\x00"),
    obj(*[str(i) for i in range(2000)]),
    obj("x", "y", "x", "z", "y", "x", "q", "r")[::3],
    obj(),
    np.array(["b", "a", "b"]),
    np.array([3, 1, 3]),
    np.array([2.5, nan, 2.5, -0.0, 0.0]),
    obj(1, 2.5, True, 1.0),
])
@pytest.mark.parametrize("flags", [(False, False, False), (False, False, True),
                                   (True, False, True), (False, True, False)])
def test_same_as_numpy_unique(column, flags):
    got = quendry.get_unique_values(column, None, *flags)
    expected = np.unique(column, *flags)
    if not isinstance(expected, tuple):
        got, expected = (got,), (expected,)
    assert len(got) == len(expected)
    for a, b in zip(got, expected):
        assert a.dtype == b.dtype
        np.testing.assert_array_equal(a, b)


SUBCLASSES = {
    **{f"{form} texts": column for form, column in array_subclasses(obj("b", "a", "c", "a")).items()},
    **{f"{form} empty": column for form, column in array_subclasses(obj()).items()},
    **{f"{form} floats": column for form, column in array_subclasses(np.array([2.5, nan, -0.0, 0.0])).items()},
    "empty matrix of no row": array_subclasses(np.empty((0, 0), dtype=object))["matrix"],
}


@pytest.mark.parametrize("exclusion", [None, ["a"], ["a", nan]])
@pytest.mark.parametrize("flags", [(False, False, False), (False, False, True), (True, True, True)])
@pytest.mark.parametrize("name", list(SUBCLASSES))
def test_array_subclasses_take_the_general_paths_only(name, flags, exclusion):
    assert_as_general_paths(lambda: quendry.get_unique_values(SUBCLASSES[name], exclusion, *flags), quendry)


def test_exclusion_list():
    column = obj("b", "a", nan, "a")
    np.testing.assert_array_equal(quendry.get_unique_values(column, [nan]), ["a", "b"])
    # positions count in the column after exclusion
    values, index = quendry.get_unique_values(obj("a", "c", "a", "b"), ["a"], return_index=True)
    assert values.tolist() == ["b", "c"] and index.tolist() == [1, 0]
    assert quendry.get_unique_values(obj("b", "a"), []).tolist() == ["a", "b"]


def test_unorderable_values_fall_back_to_text(caplog):
    column = obj("b", "a", nan, "a")
    with caplog.at_level(logging.WARNING):
        result = quendry.get_unique_values(column)
    np.testing.assert_array_equal(result, ["a", "b", "nan"])
    [record] = caplog.records
    assert record.levelno == logging.WARNING
    assert record.getMessage().endswith(", Converting to string column")
    assert "not supported between instances of" in record.getMessage()


def test_entry_wise_fallback_leaves_the_callers_column_alone():
    column = obj("b", "a", nan, "a", 3.0)
    result = quendry.get_unique_values(column, fast_str_conversion_flag=False)
    np.testing.assert_array_equal(result, ["3", "?", "a", "b"])
    assert column[2] is nan and column[4] == 3.0


@pytest.mark.parametrize("column, expected", [
    (obj(None, "a"), ["None", "a"]),
    # ordering errors between values other than texts take the fallback too
    (obj(None, 1.5), ["1.5", "None"]),
    (obj(datetime.date(2020, 1, 1), 3), ["2020-01-01", "3"]),
])
def test_fallback_for_any_ordering_error(column, expected):
    np.testing.assert_array_equal(quendry.get_unique_values(column), expected)


def test_other_sorting_errors_are_reported(caplog):
    class Odd:
        def __lt__(self, other):
            raise RuntimeError("no order")

    with caplog.at_level(logging.ERROR):
        with pytest.raises(Exception) as raised:
            quendry.get_unique_values(obj(Odd(), Odd()))
    assert type(raised.value) is Exception
    message = raised.value.args[0]
    assert message.startswith("Exception raised!\nTraceback (most recent call last):")
    assert message.endswith("RuntimeError: no order\n\nExiting ...")
    assert caplog.records[-1].getMessage() == message
    assert isinstance(raised.value.__context__, RuntimeError)


def test_counts():
    values, counts = quendry.get_unique_values(obj("a", "b", "a"), return_counts=True)
    assert values.tolist() == ["a", "b"] and counts.tolist() == [2, 1]


def test_numpy_column_float2str():
    floats = np.array([1.0, 2.5, nan])
    text = quendry.numpy_column_float2str(floats)
    assert text.dtype.kind == "U" and text.tolist() == ["1.0", "2.5", "nan"]
    np.testing.assert_array_equal(floats[:2], [1.0, 2.5])
    mixed = obj(1.0, 2.5, nan, "x", 3, None, True, np.float32(3.0), -0.0, float("inf"))
    same = quendry.numpy_column_float2str(mixed, fast_conversion_flag=False)
    assert same is mixed
    assert mixed.tolist() == ["1", "2.5", "?", "x", "3", "?", "True", "3.0", "0", "inf"]
    with pytest.raises(AttributeError):
        quendry.numpy_column_float2str([1.0])


def _texts_near_8_characters(count, seed):
    """Texts that share long prefixes, differ around the 8th character, end
    in NUL characters or hold characters of every storage width."""
    rng = np.random.default_rng(seed)
    alphabet = ["a", "b", "\x00", "\x7f", "é", "\xff", "\u0100", "\uffff", "\U0001f600"]
    stems = ["", "abcdefg", "abcdefgh", "abcdefgh\xff", "\xff" * 8, "ab\u0100cdefgh"]
    texts = []
    for _ in range(count):
        stem = stems[rng.integers(len(stems))]
        tail = "".join(alphabet[k] for k in rng.integers(0, len(alphabet), rng.integers(0, 4)))
        texts.append(stem + tail)
    return texts


@pytest.mark.parametrize("count", [40, 5000])  # a short sort and a long one
def test_text_order_and_counts_around_8_characters(count):
    texts = _texts_near_8_characters(count, seed=count)
    # equal texts as distinct objects, as texts read from a file are
    column = obj(*[(t + "#")[:-1] for t in texts])
    values, counts = quendry.get_unique_values(column, return_counts=True)
    expected = sorted(set(texts))
    assert values.tolist() == expected
    assert counts.tolist() == [texts.count(t) for t in expected]


def test_text_order_across_storage_widths():
    # Python's order is code-point order whatever the width each text is stored in
    texts = ["ÿÿÿÿÿÿÿÿ", "ÿÿÿÿÿÿÿÿÿ", "Ā", "ÿĀ", "ÿ", "\U0001f600", "\uffff", "a\x00", "a",
             "abcdefgh\U0001f600", "abcdefgh\uffff", "abcdefghĀ", "abcdefghé", "abcdefgh",
             "abcdefg\x00", "abcdefg", "abcdefĀa", "abcdefĀb", "abcdef\U0001f600"]
    column = obj(*(texts * 40))  # more than the short sort takes
    values, counts = quendry.get_unique_values(column, return_counts=True)
    assert values.tolist() == sorted(texts)
    assert counts.tolist() == [40] * len(texts)
