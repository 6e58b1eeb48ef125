"""FCplus categorical and numerical column tests and the class counts."""
import collections

import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry
from support.general_paths import assert_as_general_paths, both_paths, same_answer
from support.odd_inputs import array_subclasses, in_native_order

general_paths = both_paths(quendry, autouse=True)

F = quendry.FCplus
NAN = float("nan")


def column(distinct, rows):
    return np.arange(rows) % distinct


@pytest.mark.parametrize("distinct, rows, expected", [
    (2, 1000, True), (3, 1000, True), (99, 1000, True), (100, 5000, False),
    (10, 100, False), (4, 29, True), (4, 30, False), (1, 10, True), (1, 40, True),
    (5, 20, False),
])
@pytest.mark.parametrize("form", [np.asarray, pd.Series, lambda a: a.astype(float),
                                  lambda a: a.astype(str).astype(object)])
def test_counting_rule(distinct, rows, expected, form):
    assert F.is_num_column_categorical(form(column(distinct, rows))) is expected


def test_counting_rule_parameters():
    assert F.is_num_column_categorical(column(2, 1000), uni_max=0) is True
    assert F.is_num_column_categorical(column(4, 20), 0, 0.1) is True
    assert F.is_num_column_categorical(column(8, 20), uni_max=10, uni_ratio=0.5) is True
    assert F.is_num_column_categorical(column(8, 20), uni_max=8.5, uni_ratio=0.5) is True
    assert F.is_num_column_categorical(column(8, 20), uni_max=8, uni_ratio=0.5) is False
    assert F.is_num_column_categorical(column(300, 100000), uni_max=1000) is True
    # NaN counts once, as numpy.unique counts it.
    assert F.is_num_column_categorical(np.array([1.0, NAN, NAN] * 10)) is True


def test_counting_rule_empty_column_is_not_categorical():
    assert F.is_num_column_categorical(np.array([])) is False
    assert F.is_num_column_categorical(pd.Series([], dtype=float)) is False


def test_counting_rule_reports_unsortable_values(capsys):
    values = np.array(["a", 1, None], dtype=object)
    with pytest.raises(TypeError):
        F.is_num_column_categorical(values)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("exception ") and "not supported" in lines[0]
    assert lines[1] == "<class 'numpy.ndarray'>" and lines[-1] == "True"


@pytest.mark.parametrize("values, expected", [
    (np.array([f"v{i}" for i in range(1000)], dtype=object), True),  # char_str
    (np.array(["1", "2", "3"] * 5, dtype=object), True),  # int_str
    (np.array([0.5, 1.5] * 10), False),  # float_num: no counting
    (np.array([True, False] * 10), False),  # boolean
    (np.array(["1.5", "2.5"] * 5, dtype=object), False),  # float_str
    (np.arange(1000), False),  # int_num, all distinct
    (np.array([1, 2, "?"] * 34, dtype=object), True),  # the '?' rows are left out
    (np.array([1.0, 2.0, NAN] * 40), True),  # float_int_num, NaN found as a marker
    (np.array([1, 2, None, NAN] * 30, dtype=object), True),  # None and NaN: one missing value
    (np.arange(1000).reshape(-1, 1), False),  # n rows of one column
    (np.array([1, 2, 1, 2] * 10).reshape(-1, 1), True),
])
def test_is_column_categorical(values, expected):
    before = values.copy()
    assert F.is_column_categorical(values) is expected
    assert F.is_column_not_categorical(values) is (not expected)
    assert F.is_numerical(values) is (not expected)
    for X in (None, np.zeros((3, 3))):
        assert F.is_dataset_for_classification(values, X) is expected
    assert pd.Series(values.ravel()).equals(pd.Series(before.ravel()))


def test_missing_values_are_left_out_before_counting(monkeypatch):
    seen = []
    original = F.is_num_column_categorical

    def spy(dfc, uni_max=100, uni_ratio=0.1):
        seen.append((np.asarray(dfc).tolist(), uni_max, uni_ratio))
        return original(dfc, uni_max, uni_ratio)

    monkeypatch.setattr(F, "is_num_column_categorical", spy)
    F.is_column_categorical(np.array([1, "?", 2, NAN, None], dtype=object))
    assert seen == [([1, 2], 100, 0.1)]
    seen.clear()
    F.is_column_categorical(np.array([1.0, NAN, 3.0, -1.0]), [NAN, -1])
    assert seen == [([1.0, 3.0], 100, 0.1)]
    seen.clear()
    F.is_column_categorical(np.array([1, 2, 3]))
    assert seen == [([1, 2, 3], 100, 0.1)]


def test_marker_list_argument(monkeypatch):
    calls = []
    monkeypatch.setattr(quendry, "numpy_whatis", lambda X, m: calls.append(m) or ([], "char_str"))
    F.is_column_categorical(np.array(["a"]))
    assert calls[-1] is quendry.global_missing_values_reference_list
    mine = ["x"]
    for method in (F.is_column_categorical, F.is_column_not_categorical, F.is_numerical,
                   F.is_column_missing, F.is_column_string, F.is_column_categorical_mult_cats):
        method(np.array(["a"]), missing_values_reference_list=mine)
        assert calls[-1] is mine
    F.getClasses(np.array(["a"]), True, mine)
    assert calls[-1] is mine


def test_derived_tests_return_plain_booleans(monkeypatch):
    monkeypatch.setattr(F, "is_column_categorical", lambda y, missing_values_reference_list=None: 7)
    assert F.is_column_not_categorical(np.array([1])) is False
    assert F.is_numerical(np.array([1])) is False
    assert F.is_dataset_for_classification(np.array([1])) == 7
    monkeypatch.setattr(F, "is_column_categorical", lambda y, missing_values_reference_list=None: 0)
    assert F.is_column_categorical_mult_cats(np.array([1])) == 0


@pytest.mark.parametrize("values, expected", [
    (np.array(["a", "b"] * 10, dtype=object), False),
    (np.array(["a", "b", "?"] * 10, dtype=object), True),  # the marker counts
    (np.array([0.5, 1.5, 2.5] * 10), False),  # not categorical: no counting
    (np.array(["a", "b", NAN] * 10, dtype=object), True),  # text with NaN: no sort error
    (np.array(["a", NAN, None] * 10, dtype=object), False),  # every null is one value
    (np.array([1, 2, 3] * 20), True),
])
def test_is_column_categorical_mult_cats(values, expected):
    assert F.is_column_categorical_mult_cats(values) is expected


@pytest.mark.parametrize("values, missing, string", [
    (np.array(["a", "?", "b"], dtype=object), True, True),
    (np.array(["a", "b"], dtype=object), False, True),
    (np.array(["1", "2"], dtype=object), False, False),
    (np.array(["1.5", "2"], dtype=object), False, False),
    (np.array([1.0, NAN]), True, False),
])
def test_missing_and_string_columns(values, missing, string):
    assert F.is_column_missing(values) is missing
    assert F.is_column_string(values) is string
    assert F.is_column_missing(values, []) is False or values.dtype == float


def reference_classes(values, exclude, misslist):
    """collections.Counter over the values, every null being one class, the
    markers found left out when asked to."""
    has_null_marker = any(pd.isnull(m) for m in misslist)
    seq = []
    null_key = object()
    first_null = None
    for v in values:
        if pd.isnull(v):
            if exclude and misslist and has_null_marker:
                continue
            first_null = v if first_null is None else first_null
            seq.append(null_key)
        elif not (exclude and misslist and v in misslist):
            seq.append(v)
    return [(first_null if c is null_key else c, float(n))
            for c, n in collections.Counter(seq).items()]


@pytest.mark.parametrize("values", [
    np.array(["b", "a", "b", "?"], dtype=object),
    np.array([3, 1, 3, 3]),
    np.array([3, 1, 3, 3], dtype=np.uint8),
    np.array([1.0, NAN, 2.0, NAN, -0.0, 0.0]),
    np.array([0.5, NAN], dtype=np.float32),
    np.array([1.0, NAN, 2.0, NAN, -0.0, 0.0], dtype=">f8"),  # big-endian
    np.array([3, 1, 3, 3], dtype=">i8"),
    np.array([True, False, True]),
    np.array(["x", None, NAN, "x", 1, 1.0, True, "?", "-"], dtype=object),
    np.array(["b", "a", "b"]),
    np.array(["b", "a", "b", "?"], dtype=object)[::-1],
    pd.Series(["u", "v", "u"]),
])
@pytest.mark.parametrize("exclude", [True, False])
def test_getClasses(values, exclude):
    misslist, _ = quendry.numpy_whatis(values, quendry.global_missing_values_reference_list)
    result = F.getClasses(values, exclude)
    expected = reference_classes(values, exclude, misslist)
    assert len(result) == len(expected)
    for (value, count), (want, want_count) in zip(result, expected):
        assert count == want_count and type(count) is float
        assert (pd.isnull(value) and pd.isnull(want)) or (value == want and type(value) is type(want))


def test_getClasses_documented_examples():
    values = np.array(["b", "a", "b", "?"], dtype=object)
    assert F.getClasses(values) == [("b", 2.0), ("a", 1.0)]
    assert F.getClasses(values, False) == [("b", 2.0), ("a", 1.0), ("?", 1.0)]
    ints = F.getClasses(np.array([3, 1, 3, 3]))
    assert ints == [(3, 3.0), (1, 1.0)] and isinstance(ints[0][0], np.int64)
    assert F.getClasses(np.array(["?", "?"], dtype=object)) == []
    # a NaN marker found in a float column drops every NaN; kept, they form one class
    floats = np.array([1.0, NAN, NAN, 1.0])
    assert F.getClasses(floats) == [(1.0, 2.0)]
    kept = F.getClasses(floats, exclude_missing_class_flag=False)
    assert kept[0] == (1.0, 2.0) and np.isnan(kept[1][0]) and kept[1][1] == 2.0


# Array subclasses of the kinds read over memory (numbers) and cell by cell
# (objects): the class counts, the marker filter before the counting rule and
# the distinct count take the general route.
SUBCLASSES = {f"{form} {kind}": values
              for kind, base in [("floats", np.array([1.0, NAN, 2.0, 1.0, -0.0, 0.0])),
                                 ("ints", np.array([3, 1, 3, 2**62])),
                                 ("bools", np.array([True, False, True])),
                                 ("objects", np.array(["b", "?", "a", "b", 1, NAN], dtype=object))]
              for form, values in array_subclasses(base).items()}


COLUMN_CALLS = {
    "getClasses": lambda y: F.getClasses(y),
    "getClasses keeping markers": lambda y: F.getClasses(y, False),
    "is_column_categorical": lambda y: F.is_column_categorical(y),
    "is_column_categorical, number markers": lambda y: F.is_column_categorical(y, [NAN, 1, "?"]),
    "is_column_categorical_mult_cats": lambda y: F.is_column_categorical_mult_cats(y),
    "is_num_column_categorical": lambda y: F.is_num_column_categorical(y),
    "is_column_missing": lambda y: F.is_column_missing(y),
    "is_column_string": lambda y: F.is_column_string(y),
}


@pytest.mark.parametrize("call", COLUMN_CALLS.values(), ids=COLUMN_CALLS.keys())
@pytest.mark.parametrize("name", list(SUBCLASSES))
def test_array_subclasses_take_the_general_paths_only(name, call):
    assert_as_general_paths(lambda: call(SUBCLASSES[name]), quendry)


# Cells in the other byte order: every answer is the native-order column's.
BIG_ENDIAN = {"floats": np.array([1.0, NAN, 2.0, 1.0, -0.0, 0.0, 2.5], dtype=">f8"),
              "integral floats": np.array([1.0, 2.0, NAN] * 20, dtype=">f8"),
              "ints": np.array([3, 1, 3, 2**62], dtype=">i8"),
              "few ints": np.array([1, 2, 1, 2] * 10, dtype=">i4"),
              "float32": np.array([0.5, NAN, 0.5], dtype=">f4"),
              "complex": np.array([1 + 2j, 3j, 1 + 2j], dtype=">c16")}


@pytest.mark.parametrize("call", COLUMN_CALLS.values(), ids=COLUMN_CALLS.keys())
@pytest.mark.parametrize("name", list(BIG_ENDIAN))
def test_a_big_endian_column_answers_as_in_native_order(name, call):
    column = BIG_ENDIAN[name]
    got, expected = call(column), call(in_native_order(column))
    assert same_answer(got, expected), (got, expected)


def test_getClasses_errors():
    with pytest.raises(TypeError):
        F.getClasses(np.array([[1, 2], [3, 4]]))
    with pytest.raises(IndexError):
        F.getClasses(np.array([], dtype=object))  # the kind inference needs a row
