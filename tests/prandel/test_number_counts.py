"""Object columns of Python numbers (what `to_numpy(dtype=object)` of a
numeric or nullable frame hands out) are counted from the numbers' own
values: every predicate built on the distinct count answers what numpy.unique
on the values answers (pd.NA handed to it as NaN), or fails as it fails.
Columns whose count depends on numpy's sort of objects (NaN or pd.NA beside
numbers) or that it cannot sort (None, NaT beside other cells), and cells
that need Python (ints beyond 64 bits, subclasses, Decimal, numpy scalars),
take numpy.unique's route."""
import decimal
import enum
import fractions
import types

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel, quendry
from support.count_answers import answers, general_answers
from support.general_paths import both_paths

general_paths = both_paths(prandel, quendry)

NAN = float("nan")


class Int(int):
    pass


class Float(float):
    pass


class Colour(enum.IntEnum):
    RED = 1


def numpy_count(values):
    """len(numpy.unique(values)) with pd.NA handed over as NaN, the count the
    general route takes."""
    values = np.array(values, dtype=object)
    values[np.array([v is pd.NA for v in values.ravel()], dtype=bool).reshape(values.shape)] = NAN
    return len(np.unique(values))


def expected_answers(values):
    """The predicates' answers from numpy's count."""
    n = numpy_count(values)
    rows = len(values)
    categorical = (n < 20 and n / rows < 0.1) or n == 2
    return {"is_categorical": categorical, "is_not_categorical": not categorical,
            "is_categorical_mult_cats": categorical and n > 2, "is_constant": n == 1,
            "is_lt80pc_unique_int": n / rows < 0.8}


def forms(values):
    """The same cells as an object array, read-only views of it, a Series and
    a one-column frame."""
    array = np.empty(len(values), dtype=object)
    array[:] = values
    array.flags.writeable = False
    out = {"array": array, "series": pd.Series(array, dtype=object),
           "frame": pd.DataFrame({"a": pd.Series(array, dtype=object)})}
    doubled = np.empty(2 * len(values), dtype=object)
    doubled[::2] = values
    doubled[1::2] = [object()] * len(values)  # never read: the view skips them
    out["strided"] = doubled[::2]
    out["reversed"] = array[::-1]
    return out


# --- columns the count reads natively ------------------------------------------------

# Numbers compared by exact value across their types: 1, 1.0 and True are one
# value, 0, 0.0, -0.0 and False another; 2**53 + 1 is not 2.0**53; int64's
# ends, floats at and past 2**63, infinities, tiny and fractional floats.
NUMBERS = [0, 1, 1.0, True, False, 0.0, -0.0, -1, 2, 2.5, -2.5, 1e-300, 5e-324, 0.1,
           2 ** 53, 2.0 ** 53, 2 ** 53 + 1, float(2 ** 53 + 2), 2 ** 63 - 1, -2 ** 63,
           -2.0 ** 63, 2.0 ** 63, -2.0 ** 64, 1e300, float("inf"), float("-inf"),
           9007199254740993, 0.30000000000000004, 3]


def number_columns(rng):
    """(label, cells) with distinct counts at the predicates' thresholds."""
    yield "one int", [5]
    yield "one float", [5.5]
    yield "equal across types", [1, 1.0, True, 1, 1.0] * 4
    yield "zeros of every type", [0, 0.0, -0.0, False] * 5
    yield "two bools", [True, False] * 10
    yield "big ints and their floats", [2 ** 53, 2.0 ** 53, 2 ** 53 + 1, 2 ** 63 - 1,
                                        float(2 ** 63 - 1), -2 ** 63, -2.0 ** 63]
    # the pool's distinct values drawn at the thresholds of the predicates
    pool = list(dict.fromkeys(NUMBERS))  # by equality: 1.0 and True go with 1
    for distinct in (1, 2, 3, 4, 19, 20, 21):
        for rows in (distinct, distinct + 1, int(np.ceil(distinct / 0.8)), 10 * distinct,
                     10 * distinct + 1, 10 * distinct - 1):
            if rows < distinct or distinct > len(pool):
                continue
            picked = [pool[k] for k in rng.integers(0, distinct, rows)]
            picked[:distinct] = pool[:distinct]
            yield f"{distinct} of {rows}", picked
    # every type in every slot, each number in many objects
    yield "mixed", [NUMBERS[k] for k in rng.integers(0, len(NUMBERS), 400)]
    yield "floats as new objects", [float(k % 7) / 4 for k in range(300)]
    yield "ints past the small-int cache", [1000 + k % 13 for k in range(300)]
    # Past the small sizes of the counting tables
    yield "many ints", [int(k) for k in rng.integers(-10 ** 12, 10 ** 12, 6000)]
    yield "many floats", [float(x) for x in rng.normal(size=6000)]
    yield "all NaN", [NAN] * 7
    yield "all NaN, distinct objects", [float("nan") for _ in range(25)]
    yield "all pd.NA", [pd.NA] * 25
    yield "NaN and pd.NA", [NAN, pd.NA] * 12


def test_number_columns_count_as_numpy_unique(general_paths):
    rng = np.random.default_rng(3)
    for label, values in number_columns(rng):
        for form, column in forms(values).items():
            assert answers(column) == expected_answers(values), (label, form)


def test_empty_columns(general_paths):
    for column in forms([]).values():
        assert prandel.is_constant(column) is False
        with pytest.raises(ZeroDivisionError):
            prandel.is_categorical(column)


def test_counting_stops_yet_reads_every_cell(general_paths):
    # 30 distinct ints, then what numpy.unique cannot sort: the count fails
    # as it does on the general route, although is_categorical stops at 20.
    ints = list(range(30)) * 3
    assert prandel.is_categorical(np.array(ints, dtype=object)) is False
    for last in [None, pd.NaT, "a"]:
        column = pd.Series(ints + [last], dtype=object)
        with pytest.raises(TypeError):
            prandel.is_categorical(column)
        with pytest.raises(TypeError):
            prandel.is_constant(column)


# --- columns that keep numpy.unique's route -----------------------------------------

# Cells the count does not read itself; each is put at the start, in the
# middle and at the end of a column of numbers, and of a column of its own.
OTHERS = {
    "NaN": NAN,
    "pd.NA": pd.NA,
    "None": None,
    "pd.NaT": pd.NaT,
    "numpy NaT": np.datetime64("NaT"),
    "int beyond int64": 2 ** 63,
    "negative int beyond int64": -2 ** 63 - 1,
    "huge int": 10 ** 30,
    "int subclass": Int(1),
    "float subclass": Float(2.0),
    "IntEnum": Colour.RED,
    "Decimal": decimal.Decimal("1"),
    "Decimal NaN": decimal.Decimal("NaN"),
    "Fraction": fractions.Fraction(1, 2),
    "numpy float64": np.float64(1.0),
    "numpy int64": np.int64(2),
    "numpy bool": np.bool_(True),
    "numpy float32 NaN": np.float32("nan"),
    "complex": 1 + 0j,
    "text": "1",
}


@pytest.mark.parametrize("other", OTHERS.values(), ids=OTHERS.keys())
def test_other_cells_in_every_position(other, general_paths, capsys):
    for numbers in ([1, 2, 1.0, True, 2], [0.5] * 5, [3] * 30, list(range(25)) * 2):
        for at in (0, len(numbers) // 2, len(numbers)):
            values = numbers[:at] + [other] + numbers[at:]
            for form, column in forms(values).items():
                assert answers(column) == general_answers(column), (at, form, numbers)
    for form, column in forms([other] * 6).items():
        assert answers(column) == general_answers(column), form


@pytest.mark.parametrize("values", [
    [1, NAN, 1, 2, NAN],  # numpy counts 5 here: the NaNs part the ones
    [NAN, 1.0, 1.0],
    [1.0, 1.0, NAN],
    [True, pd.NA, False, True],
    [pd.NA, 2, 2, 2],
    [1, None],
    [None, None],
    [None],
    [NAN, None],
    [pd.NaT, pd.NaT, pd.NaT],
    [pd.NaT, NAN],
    [pd.NaT, 1],
    [np.float64("nan"), NAN],
], ids=repr)
def test_missing_cells_beside_others_as_numpy_unique(values, general_paths):
    for form, column in forms(values).items():
        assert answers(column) == general_answers(column), form


def test_native_count_asks_numpy_nothing(monkeypatch, capsys):
    # With numpy's unique unavailable, the columns read natively still get
    # their answers; the others are handed to it and fail there.
    def no_unique(values):
        raise RuntimeError("numpy.unique was asked")

    monkeypatch.setattr(prandel, "np", types.SimpleNamespace(asanyarray=np.asanyarray,
                                                             unique=no_unique))
    for values, categorical in [([1, 1.0, True, 2] * 10, True),
                                ([2.5, -0.0, 0, 2 ** 63 - 1] * 10, True),
                                ([NAN] * 10, False), ([pd.NA, NAN] * 5, False)]:
        assert prandel.is_categorical(pd.Series(values, dtype=object)) is categorical
    for values in ([1, NAN] * 10, [pd.NA, 1] * 10, [1, None] * 10, [2 ** 64] * 10,
                   [np.float64(1.0)] * 10, [decimal.Decimal(1)] * 10, [1, "1"] * 10):
        with pytest.raises(RuntimeError, match="numpy.unique was asked"):
            prandel.is_categorical(pd.Series(values, dtype=object))


def test_quendry_counting_rule_reads_numbers_as_numpy_unique(general_paths):
    rule = quendry.FCplus.is_num_column_categorical
    for values in ([1, 1.0, True, 2] * 10, [0.5, 1.5, 2.5] * 20, list(range(40)) * 2,
                   [1, NAN, 2] * 10, [pd.NA, 1] * 10):
        column = np.array(values, dtype=object)
        for uni_max, uni_ratio in [(100, 0.1), (3, 0.5), (0, 0.1)]:
            got = rule(column, uni_max, uni_ratio)
            n = numpy_count(values)
            expected = (n < uni_max and n / len(values) < uni_ratio) or n == 2 or (
                n < 5 and len(values) < 30)
            assert got is expected, (values[:4], uni_max)
