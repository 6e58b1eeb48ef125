"""Category columns are counted from their codes: every predicate built on the
distinct count answers for a category Series (or a one-column frame of one)
what it answers for the column's values, the array numpy's asanyarray makes
of them: unused categories do not count, and missing cells count as numpy's
unique counts them there (one NaN among floats; among objects, as its sort
leaves them, or its error)."""
import datetime

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import prandel, quendry
from support.count_answers import OneTextSeries, answers, general_answers
from support.general_paths import both_paths

general_paths = both_paths(prandel, quendry)


def values_of(column):
    """What the general route counts: the column's values as numpy makes them."""
    return np.asanyarray(column)


def categories_table():
    """(label, categories Index) of several dtypes, each with 25 categories at
    most; the first few are the ones the columns use."""
    yield "str", pd.Index([f"label_{i}" for i in range(25)], dtype="str")
    yield "object texts", pd.Index([f"t{i}" for i in range(25)], dtype=object)
    yield "int64", pd.Index(np.arange(25) * 7 - 30)
    yield "int8", pd.Index(np.arange(25, dtype=np.int8))
    yield "uint64 past 2**53", pd.Index(np.uint64(2 ** 60) + np.arange(25, dtype=np.uint64))
    yield "int64 past 2**53", pd.Index(np.int64(2 ** 53) + np.arange(25))
    yield "float64", pd.Index(np.arange(25) / 4 - 1)
    yield "float32", pd.Index((np.arange(25) / 4).astype(np.float32))
    yield "bool", pd.Index([False, True])
    yield "Int64", pd.Index(np.arange(25), dtype="Int64")
    yield "object numbers", pd.Index([1, 2.5, 3, 4.5] + list(range(10, 31)), dtype=object)
    yield "object mixed", pd.Index(["a", 1, "b", 2.5] + [f"x{i}" for i in range(21)], dtype=object)
    yield "datetime", pd.Index(pd.date_range("2020-01-01", periods=25))
    yield "string[pyarrow]", pd.Index([f"s{i}" for i in range(25)], dtype="string[pyarrow]")


def code_patterns(categories, rng):
    """(label, codes) using the categories at the thresholds of the predicates,
    with and without missing cells (-1)."""
    n = len(categories)
    for used in (1, 2, 3, 19, 20, 21):
        if used > n:
            continue
        for rows in (used, used + 1, 10 * used, 10 * used + 1, int(np.ceil(used / 0.8))):
            codes = rng.integers(0, used, rows)
            codes[:used] = np.arange(used)
            yield f"{used} of {rows}", codes
            with_missing = codes.copy()
            with_missing[rng.integers(0, rows)] = -1
            yield f"{used} of {rows}, one missing", with_missing
    yield "every second category", np.arange(0, n, 2).repeat(3)
    yield "all missing", np.full(30, -1)
    yield "missing first", np.r_[-1, np.zeros(29, dtype=int)]


def test_category_series_count_as_their_values(general_paths):
    rng = np.random.default_rng(2)
    for label, categories in categories_table():
        for ordered in (False, True):
            dtype = pd.CategoricalDtype(categories, ordered=ordered)
            for pattern, codes in code_patterns(categories, rng):
                column = pd.Series(pd.Categorical.from_codes(codes, dtype=dtype))
                for form, view in [("series", column), ("sliced", column.iloc[1:]),
                                   ("strided", column.iloc[::2]),
                                   ("frame", pd.DataFrame({"c": column}))]:
                    assert answers(view) == general_answers(view), (label, ordered, pattern, form)


@pytest.mark.parametrize("categories", [200, 40_000], ids=["int16 codes", "int32 codes"])
def test_many_categories(categories, general_paths):
    # pandas stores the codes in 2 or 4 bytes; a few categories in use, the
    # last among them.
    rng = np.random.default_rng(categories)
    dtype = pd.CategoricalDtype([f"c{i}" for i in range(categories)])
    for used in ([0, categories - 1], [5, 7, categories - 1], list(range(0, categories, 9))):
        for missing in (False, True):
            codes = np.array(used * 30)[rng.permutation(30 * len(used))]
            if missing:
                codes[3] = -1
            column = pd.Series(pd.Categorical.from_codes(codes, dtype=dtype))
            assert column.array.codes.itemsize == (2 if categories < 32_000 else 4)
            assert answers(column) == general_answers(column), (len(used), missing)


def test_unused_categories_do_not_count(general_paths):
    dtype = pd.CategoricalDtype([f"c{i}" for i in range(50)])
    column = pd.Series(pd.Categorical.from_codes([3, 4] * 20, dtype=dtype))
    assert prandel.is_categorical(column) is True
    assert prandel.is_constant(column.iloc[::2]) is True
    assert prandel.is_categorical_mult_cats(column) is False


def test_missing_cells_among_numbers_count_once(general_paths):
    # The values are floats, NaN where a cell is missing: one value, as
    # numpy.unique counts NaN among floats.
    column = pd.Series([1, None, 2, None, 1] * 10, dtype="category")
    assert values_of(column).dtype == np.float64
    assert prandel.is_lt80pc_unique_int(column.iloc[:5]) is True  # 3 of 5
    assert prandel.is_categorical_mult_cats(column) is True


def test_big_ints_that_floats_merge(general_paths):
    # With a missing cell the values are floats, where 2**53 and 2**53 + 1
    # are one value: two values with NaN; without, they are two ints.
    dtype = pd.CategoricalDtype([2 ** 53, 2 ** 53 + 1, 5])
    with_missing = pd.Series(pd.Categorical.from_codes([0, 1, -1] * 14, dtype=dtype))
    assert len(np.unique(values_of(with_missing))) == 2
    assert prandel.is_categorical_mult_cats(with_missing) is False
    whole = pd.Series(pd.Categorical.from_codes([0, 1, 2] * 14, dtype=dtype))
    assert prandel.is_categorical_mult_cats(whole) is True


def test_text_categories_with_missing_cells_fail_as_their_values(general_paths, capsys):
    column = pd.Series(["a", None, "b", "a"], dtype="category")
    with pytest.raises(TypeError) as raised:
        prandel.is_categorical(column)
    with pytest.raises(TypeError) as direct:
        np.unique(values_of(column))
    assert str(raised.value) == str(direct.value)
    assert capsys.readouterr().out.splitlines()[0] == f"exception {raised.value}"


@pytest.mark.parametrize("column", [
    pd.Series([], dtype="category"),
    pd.Series(pd.Categorical([], categories=[1.5, 2.5])),
    pd.Series(["a", "b"], dtype="category").iloc[2:],
], ids=["no categories", "float categories", "sliced to nothing"])
def test_empty_category_columns(column, general_paths):
    assert prandel.is_constant(column) is False
    with pytest.raises(ZeroDivisionError):
        prandel.is_categorical(column)


def test_frames_of_several_category_columns_count_every_cell(general_paths):
    frame = pd.DataFrame({"a": pd.Series([1, 2, 1] * 20, dtype="category"),
                          "b": pd.Series([3, 3, 1] * 20, dtype="category")})
    assert answers(frame) == general_answers(frame)
    assert prandel.is_categorical_mult_cats(frame) is True


def test_category_columns_convert_only_the_categories_in_use(monkeypatch, general_paths):
    # The general route converts the whole column; the codes leave the
    # categories in use to convert, once each.
    sizes = []
    convert = pd.Categorical.__array__

    def recording(self, *args, **kwargs):
        sizes.append(len(self))
        return convert(self, *args, **kwargs)

    monkeypatch.setattr(pd.Categorical, "__array__", recording)
    column = pd.Series(np.array(["x", "y", "z"] * 1000), dtype="category")
    assert prandel.is_categorical(column) is True
    assert sizes == ([3000] if general_paths else [3])


def test_series_subclasses_keep_the_general_paths_only(general_paths):
    assert prandel.is_constant(OneTextSeries(["a", "b", "c"] * 10, dtype="category")) is True


def test_quendry_counting_rule_reads_category_columns_as_their_values(general_paths):
    rule = quendry.FCplus.is_num_column_categorical
    rng = np.random.default_rng(8)
    for label, categories in categories_table():
        if label in ("object mixed", "datetime"):
            continue
        for pattern, codes in code_patterns(categories, rng):
            if (codes == -1).any():
                continue
            column = pd.Series(pd.Categorical.from_codes(codes, categories=categories))
            for uni_max, uni_ratio in [(100, 0.1), (3, 0.5), (0, 0.1)]:
                assert rule(column, uni_max, uni_ratio) is rule(values_of(column), uni_max,
                                                                uni_ratio), (label, pattern)


def test_date_categories_keep_the_general_paths_only(general_paths):
    days = [datetime.date(2020, 1, d) for d in (1, 2, 3)]
    column = pd.Series(days * 10, dtype="category")
    assert answers(column) == general_answers(column)
