"""The predicates built on the number of distinct values: is_categorical,
is_lt80pc_unique_int, is_constant, is_categorical_mult_cats and
is_not_categorical."""
import types

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel
from support.count_answers import answers, general_answers
from support.general_paths import both_paths
from support.odd_inputs import array_subclasses

general_paths = both_paths(prandel)


def column(distinct, rows):
    """`rows` values cycling through `distinct` different integers."""
    return np.arange(rows) % distinct


@pytest.mark.parametrize("values, expected", [
    (column(2, 2), True),  # two values pass whatever the share
    (column(2, 2000), True),
    (column(19, 200), True),  # share 0.095
    (column(19, 190), False),  # share exactly 0.1
    (column(20, 1000), False),  # 20 values are too many
    (column(20, 100000), False),
    (column(1, 5), False),
    (column(1, 20), True),
    (column(3, 29), False),
    (column(3, 31), True),
])
def test_is_categorical(values, expected):
    assert prandel.is_categorical(values) is expected
    assert prandel.is_not_categorical(values) is (not expected)


@pytest.mark.parametrize("values, expected", [
    (column(4, 5), False),  # share exactly 0.8
    (column(3, 5), True),
    (column(5, 7), True),  # 0.714 against 6 / 7 = 0.857
    (column(6, 7), False),
    (column(8, 10), False),
    (column(7, 10), True),
    (column(800, 1000), False),
    (column(799, 1000), True),
    (pd.Series(["a", "a", "b", "b", "c"]), True),  # no dtype test: texts qualify
    (pd.Series([0.5, 1.5, 2.5, 3.5, 3.5]), False),
])
def test_is_lt80pc_unique_int(values, expected):
    assert prandel.is_lt80pc_unique_int(values) is expected


@pytest.mark.parametrize("values, constant, mult_cats", [
    (np.array([7, 7]), True, False),
    (column(2, 100), False, False),  # categorical, but only two categories
    (column(3, 100), False, True),
    (column(19, 1000), False, True),
    (column(25, 1000), False, False),
])
def test_is_constant_and_mult_cats(values, constant, mult_cats):
    assert prandel.is_constant(values) is constant
    assert prandel.is_categorical_mult_cats(values) is mult_cats


@pytest.mark.parametrize("values, expected", [
    (np.array([]), False),
    (np.array(7), True),  # numpy.unique flattens a 0-d array as well
    (pd.DataFrame({"a": [1, 1], "b": [1, 1]}), True),
    (pd.DataFrame({"a": [1, 1], "b": [1, 2]}), False),
])
def test_is_constant_on_any_shape(values, expected):
    assert prandel.is_constant(values) is expected


def test_strided_views_read_only_their_own_cells():
    parent = np.full((10, 2, 4), 99)
    parent[::2, :, ::2] = 0
    assert prandel.is_constant(parent[::2, :, ::2]) is True
    assert prandel.is_constant(parent[::2, :, ::2][::-1, ::-1]) is True
    assert prandel.is_constant(parent[::2, :, 1::2]) is True
    assert prandel.is_constant(parent[::2]) is False


@pytest.mark.parametrize("name", ["is_categorical", "is_lt80pc_unique_int",
                                  "is_categorical_mult_cats", "is_not_categorical"])
def test_empty_column_divides_by_zero(name):
    with pytest.raises(ZeroDivisionError):
        getattr(prandel, name)(pd.Series([], dtype=float))


# --- counting exactly what numpy.unique counts ---------------------------------

def expected_answers(values, rows):
    n = len(np.unique(values))
    return {
        "is_categorical": (n < 20 and n / rows < 0.1) or n == 2,
        "is_lt80pc_unique_int": n / rows < 0.8,
        "is_constant": n == 1,
        "is_categorical_mult_cats": ((n < 20 and n / rows < 0.1) or n == 2) and n > 2,
    }


def layouts(values):
    """The same values as a plain array, a strided view, a reversed view and
    a Fortran-ordered 2-D block with a column slice taken; all read-only."""
    values = np.asarray(values)
    out = [values, np.repeat(values, 2)[::2], values[::-1]]
    if len(values) >= 4:
        block = np.asfortranarray(np.stack([values, values[::-1], values], axis=1))
        out.append(block[:, ::2])
    for arr in out:
        arr.flags.writeable = False
    return out


def samples(dtype, rng):
    """Arrays whose distinct counts sit at the thresholds of the predicates."""
    if np.dtype(dtype).kind == "b":
        pool = np.array([False, True])
    elif np.dtype(dtype).kind in "iu":
        info = np.iinfo(dtype)
        drawn = rng.integers(info.min, info.max, 40, dtype=info.dtype.newbyteorder("="),
                             endpoint=True)
        pool = np.unique(np.array([info.min, info.max, 0, 1, info.max - 1, info.min + 1]
                                  + list(drawn), dtype=dtype))
    elif np.dtype(dtype).kind == "f":
        pool = np.array([0.0, np.nan, 1.5, -2.25, np.inf, -np.inf] + list(rng.normal(size=40)),
                        dtype=dtype)
    else:
        pool = np.array(["", "a", "b", "é", "long text " * 3] + [f"w{i}" for i in range(40)],
                        dtype=dtype)
    for distinct in (1, 2, 3, 4, 19, 20, 21):
        if distinct > len(pool):
            continue
        for rows in (distinct, distinct + 1, int(np.ceil(distinct / 0.8)), 10 * distinct,
                     10 * distinct + 1):
            picked = pool[:distinct][rng.integers(0, distinct, rows)]
            picked[:distinct] = pool[:distinct]
            yield picked.astype(dtype)  # keeps the byte order asked for


@pytest.mark.parametrize("dtype", [
    bool, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64,
    np.float16, np.float32, np.float64, np.longdouble, ">i8", ">f8", "U8", object,
])
def test_counts_match_numpy_unique(dtype, general_paths):
    rng = np.random.default_rng(7)
    for values in samples(dtype, rng):
        for arr in layouts(values):
            expected = expected_answers(arr, len(arr))
            got = {name: getattr(prandel, name)(arr) for name in expected}
            assert got == expected, (dtype, arr)


@pytest.mark.parametrize("values, distinct", [
    (np.array([0.0, -0.0, 0.0, -0.0, 1.0]), 2),  # -0.0 is 0.0
    (np.array([np.nan, -np.nan, np.nan, 1.0, 2.0], dtype=np.float32), 3),  # NaNs are one
    (np.array([0.0, np.nan, 1.0, np.nan, -0.0])[::-1], 3),
    (np.frombuffer(bytes([0, 1, 2, 1, 2]), dtype=bool), 2),  # any nonzero byte is True
    # NaNs with other payloads are NaN too; one of them marks empty slots of
    # the native counter's table, and as an integer it is an ordinary value
    (np.array([0x7FF4C0FFEE5EED01, 0x7FF0000000000001, 0xFFF8000000000000, 0, 0],
              dtype=np.uint64).view(np.float64), 2),
    (np.array([0x7FF4C0FFEE5EED01, 0, 0x7FF4C0FFEE5EED01, 1, 0], dtype=np.uint64), 3),
    (np.array([1, 1.0, True, 2, 2.0], dtype=object), 2),  # numbers compare by value
    (np.array([1 + 0j, complex(np.nan, 0), complex(0, np.nan), 2j, 3]), 4),
    (np.array(["2020-01-01", "NaT", "NaT", "2021-01-01", "2020-01-01"], dtype="M8[D]"), 3),
    (np.array(["a", "a", "b", "bb", "a"], dtype="S2"), 3),
    (pd.Series(["x", "y", "y", "x", "z"], dtype="str"), 3),
    (pd.Series(["x", "y", "y", "x", "z"], dtype="category"), 3),
    (pd.DataFrame({"a": [1, 2, 3, 1, 1], "b": [1, 1, 1, 1, 1]}), 3),  # all cells count
    # equal texts held by different objects
    (np.array([f"w{i % 3}" for i in range(5)], dtype=object), 3),
    # a strided 3-D block: (5, 2, 2) taken from every other row and plane
    ((np.arange(80) % 3).reshape(10, 2, 4)[::2, :, ::2], 3),
])
def test_equal_values_count_once(values, distinct, general_paths):
    # With 5 rows the share test of is_lt80pc_unique_int is exact: 3 passes, 4 fails.
    assert len(np.unique(values)) == distinct
    assert prandel.is_lt80pc_unique_int(values) is (distinct < 4)
    assert prandel.is_categorical_mult_cats(np.repeat(np.asarray(values).ravel(), 10)) is (
        distinct > 2)


# A subclass has its own idea of its values (a masked array leaves out its
# masked cells): the native count leaves it to numpy's unique.
@pytest.mark.parametrize("kind, base", [
    ("ints", np.array([3, 1, 3, 3, 2**62])),
    ("floats", np.array([[0.0, -0.0], [np.nan, 1.0], [1.0, 2.5]])),
    ("texts", np.array(["a", "b", "a", "a"], dtype=object)),
    ("unicode", np.array(["a", "b", "a"])),
])
@pytest.mark.parametrize("form", ["masked", "subclass", "matrix"])
def test_array_subclasses_count_as_the_general_paths(form, kind, base, general_paths):
    values = array_subclasses(base)[form]
    assert answers(values) == general_answers(values)


def test_many_values_are_counted_fully(general_paths):
    values = np.concatenate([np.arange(700_000), np.arange(300_000)]).astype(np.float64)
    np.random.default_rng(3).shuffle(values)
    assert prandel.is_lt80pc_unique_int(values) is True  # 700 000 / 1 000 000
    assert prandel.is_lt80pc_unique_int(values[:500_000]) is False


# --- failures of the count -------------------------------------------------------

MIXED = pd.Series(["a", 1.0, None], dtype=object)


@pytest.mark.parametrize("name", ["is_categorical", "is_lt80pc_unique_int"])
def test_failed_count_prints_four_lines_and_reraises(name, capsys):
    with pytest.raises(TypeError) as raised:
        getattr(prandel, name)(MIXED)
    with pytest.raises(TypeError) as direct:
        np.unique(MIXED)
    assert str(raised.value) == str(direct.value)
    assert capsys.readouterr().out.splitlines() == [
        f"exception {raised.value}",
        str(type(MIXED)),
        *str(MIXED).splitlines(),
        "True",
    ]


def test_text_column_with_a_missing_value_fails_like_numpy_unique(capsys):
    # pandas hands out NaN among the texts, which numpy.unique cannot order.
    with pytest.raises(TypeError):
        prandel.is_categorical(pd.Series(["a", None, "b"], dtype="str"))
    assert capsys.readouterr().out.startswith("exception ")


def test_the_same_exception_object_is_raised(monkeypatch, capsys):
    error = ValueError("no unique today")

    def fail(values):
        raise error

    monkeypatch.setattr(prandel, "np", types.SimpleNamespace(asanyarray=fail))
    frame = pd.DataFrame({"a": [1.0, None]})
    with pytest.raises(ValueError) as raised:
        prandel.is_categorical(frame)
    assert raised.value is error
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "exception no unique today"
    assert lines[1] == "<class 'pandas.DataFrame'>"
    assert lines[-2:] == ["a    True", "dtype: bool"]


def test_numpy_array_fails_at_the_fourth_line(capsys):
    values = np.array(["a", 1.0, None], dtype=object)
    with pytest.raises(AttributeError, match="isnull") as raised:
        prandel.is_categorical(values)
    assert isinstance(raised.value.__context__, TypeError)
    assert capsys.readouterr().out.splitlines() == [
        f"exception {raised.value.__context__}", str(np.ndarray), str(values)]


@pytest.mark.parametrize("name", ["is_categorical", "is_lt80pc_unique_int", "is_constant",
                                  "is_categorical_mult_cats"])
def test_interrupts_pass_without_printing(name, monkeypatch, capsys):
    def interrupt(values):
        raise KeyboardInterrupt

    monkeypatch.setattr(prandel, "np", types.SimpleNamespace(asanyarray=interrupt))
    with pytest.raises(KeyboardInterrupt):
        getattr(prandel, name)(pd.Series([1, 2]))
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name", ["is_constant", "is_categorical_mult_cats"])
def test_unguarded_counts_print_nothing(name, monkeypatch, capsys):
    monkeypatch.setattr(prandel, "is_categorical", lambda dfc: True)
    with pytest.raises(TypeError):
        getattr(prandel, name)(MIXED)
    assert capsys.readouterr().out == ""
