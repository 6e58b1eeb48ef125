"""isint, isfloat and numpy_isintstr: the interpreter's int() and float()
decide, including where their grammar is unusual."""
import builtins
import random
import sys

import numpy as np
import pytest

from kestro_libs.utils import quendry
from support.general_paths import assert_as_general_paths, both_paths
from support.odd_inputs import array_subclasses

general_paths = both_paths(quendry)

nan = np.nan


def accepts(convert, value):
    try:
        convert(value)
        return True
    except ValueError:
        return False


@pytest.mark.parametrize("value, is_int, is_float", [
    (12, True, True),
    (True, True, True),
    (3.7, True, True),
    (nan, False, True),
    ("12", True, True),
    (" 12 ", True, True),
    ("-12", True, True),
    ("+12", True, True),
    ("1_000", True, True),
    ("1.5", False, True),
    ("1e5", False, True),
    ("nan", False, True),
    ("inf", False, True),
    ("", False, False),
    ("abc", False, False),
    ("0x1A", False, False),
    ("1,5", False, False),
    (b"12", True, True),
    (10 ** 400, True, "OverflowError"),
    (float("inf"), "OverflowError", True),
    (None, "TypeError", "TypeError"),
    ([1], "TypeError", "TypeError"),
    (np.str_("7"), True, True),
    (np.float32(2.5), True, True),
])
def test_table(value, is_int, is_float):
    for function, expected in ((quendry.isint, is_int), (quendry.isfloat, is_float)):
        if isinstance(expected, str):
            with pytest.raises(getattr(builtins, expected)):
                function(value)
        else:
            assert function(value) is expected


# Texts where the grammar is unusual: underscores, Unicode digits and spaces,
# the separators \x1c-\x1f (spaces to str.isspace, not to int() on ASCII).
UNUSUAL = [
    "1__0", "_1", "1_", "1_.5", "1._5", "1e_5", "1e1_0", ".5", "5.", ".", "e5", "1e", "+", "-",
    "١٢", "١.٥", "\u00a012\u2003", "12\x1c", "\x1f12", "\x1c١", "INFINITY", "-iNf", "+nan",
    "infinit", "nan(1)", "1 2", "\t\n12\r\x0b\x0c", "0_0", "007", "\x00", "1\x00",
    "1" * 700, "1" * 5000, "1" * 5000 + ".5", "٣" * 800, "Ⅻ", "²", "12\u0300",
]


@pytest.mark.parametrize("text", UNUSUAL, ids=repr)
def test_unusual_texts_follow_the_interpreter(text):
    assert quendry.isint(text) is accepts(int, text)
    assert quendry.isfloat(text) is accepts(float, text)


def test_random_texts_follow_the_interpreter():
    alphabet = " \t\n\x0b\x0c\r\x1c\x1f+-_.eEjJxX0123456789nafity\u0661\u00a0\u2003"
    rng = random.Random(7)
    for _ in range(20000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))
        assert quendry.isint(text) is accepts(int, text), repr(text)
        assert quendry.isfloat(text) is accepts(float, text), repr(text)


def test_the_digit_limit_of_int_is_the_interpreters():
    text = "9" * 1000
    old = sys.get_int_max_str_digits()
    try:
        sys.set_int_max_str_digits(700)
        assert quendry.isint(text) is False
        sys.set_int_max_str_digits(0)
        assert quendry.isint(text) is True
    finally:
        sys.set_int_max_str_digits(old)


def obj(*values):
    return np.array(values, dtype=object)


@pytest.mark.parametrize("column, markers, expected", [
    (obj("a", "b"), None, True),
    (obj("1", "a"), None, False),
    (obj(1.5), None, False),
    (obj("?", "a"), None, True),
    (obj("?", "a"), ["?"], True),
    (obj("7", "a"), ["7"], True),
    (obj(), None, True),
    (np.array(["a", "12"]), None, False),
    (obj("a", "b", "c", "d")[::2], None, True),
    # Texts past the first few cells, an integer text at the end or marked.
    (obj(*[f"w{i}" for i in range(100)], "12"), None, False),
    (obj(*[f"w{i}" for i in range(100)], "12"), ["?", "12"], True),
    (obj(*[f"{i}.5" for i in range(100)], "nan", "1e5", "inf"), None, True),
    # A text marker matches by content; a number marker never matches a text.
    (obj("a", "".join([" 1", "2 "])), [" 12 "], True),
    (obj("a", " 12 "), ["12"], False),
    (obj("7", "a"), [7], False),
    (obj("7", "a"), [7.0, None, "7"], True),
    # Containers whose own `in` decides: a tuple, a set, a list holding
    # a value that may equal a text.
    (obj("7", "a"), ("7",), True),
    (obj("7", "a"), {"7"}, True),
    (obj("7", "a"), {"8"}, False),
    (obj("7", "a"), [np.float64(1.5), "7"], True),
    (obj("7", "a"), [np.float64(1.5), "8"], False),
    # Texts int() itself must answer: long digit runs, other digits, a
    # numpy text.
    (obj("a", "1" * 700), None, False),
    (obj("a", "1" * 700), ["1" * 700], True),
    (obj("a", "\u0661\u0662"), None, False),
    (obj("a", "\u0661\u0662"), ["\u0661\u0662"], True),
    (obj("a", "\u0661.\u0665"), None, True),
    (obj("a", np.str_("7")), None, False),
    (obj("a", np.str_("7")), ["7"], True),
    # Cells beside texts: ints, bools, floats, a marker number.
    (obj("a", 3), None, False),
    (obj("a", 3), [3], True),
    (obj("a", True, 2.5), None, False),
    (obj("a", nan, 2.5), [nan, 2.5], True),
])
def test_numpy_isintstr(column, markers, expected, general_paths):
    assert quendry.numpy_isintstr(column, markers) is expected


# Array subclasses take the general route: a masked array's masked cell is
# read as numpy's masked constant, which int() refuses.
ISINTSTR_SUBCLASSES = {
    **{f"{form} texts": column for form, column in array_subclasses(obj("1", "a", "?", "b")).items()},
    **{f"{form} without a number": column for form, column in array_subclasses(obj("a", "?")).items()},
    **{f"{form} unicode": column for form, column in array_subclasses(np.array(["x", "12"])).items()},
    **{f"{form} empty": column for form, column in array_subclasses(obj()).items()},
}


@pytest.mark.parametrize("markers", [None, ["?"]])
@pytest.mark.parametrize("name", list(ISINTSTR_SUBCLASSES))
def test_numpy_isintstr_of_array_subclasses(name, markers, general_paths):
    assert_as_general_paths(lambda: quendry.numpy_isintstr(ISINTSTR_SUBCLASSES[name], markers), quendry)


def test_numpy_isintstr_errors(general_paths):
    with pytest.raises(TypeError):
        quendry.numpy_isintstr(obj(None, "a"))
    with pytest.raises(AttributeError):
        quendry.numpy_isintstr(["a"])


def test_numpy_isintstr_uses_a_rebound_isint(monkeypatch):
    monkeypatch.setattr(quendry, "isint", lambda value: value == "a")
    assert quendry.numpy_isintstr(obj("1", "a")) is False
    assert quendry.numpy_isintstr(obj("1", "2")) is True
