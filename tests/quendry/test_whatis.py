"""numpy_whatis: column kinds and missing-value markers."""
import datetime

import numpy as np
import pytest

from kestro_libs.utils import quendry
from support.general_paths import assert_as_general_paths, both_paths, same_answer
from support.odd_inputs import array_subclasses, in_native_order

# Every case on the native counting of texts and numbers, then on numpy's
# unique (the module's switch set).
general_paths = both_paths(quendry, autouse=True)

nan = np.nan
M = quendry.global_missing_values_reference_list


def obj(*values):
    return np.array(values, dtype=object)


@pytest.mark.parametrize("column, markers, expected", [
    # the worked examples
    (obj("1", "2", "?", "x"), M, (["?", "x"], "int_str")),
    (obj("1", "2", "NA", "x"), M, ([], "char_str")),
    (obj("1", "2", "?"), None, (["?"], "int_str")),
    (obj("#", "1", "2"), None, (["#"], "int_str")),
    # kinds
    (np.array([nan, nan]), M, ([nan], "missing")),
    (np.array([nan, nan]), None, ([], "Unknown")),
    (obj("?", "?"), M, (["?"], "missing")),
    (np.array([1.0, 2.0, 3.0]), M, ([], "float_int_num")),
    (np.array([1.0, 2.5]), M, ([], "float_num")),
    (np.array([1.0, 2.5], dtype="float32"), M, ([], "float_num")),
    (np.array([1.0, 2.0], dtype="float16"), None, ([], "float_int_num")),
    (np.array([1, 2]), M, ([], "int_num")),
    (np.array([1, 2], dtype="uint8"), None, ([], "int_num")),
    (np.array([1.5, nan, 2.0], dtype=">f8"), M, ([nan], "float_num")),  # big-endian
    (np.array([1, 2], dtype=">i8"), M, ([], "int_num")),
    (np.array([True, False]), M, ([], "boolean")),
    (obj(True, False), M, ([], "boolean")),
    (obj(1, 2.5), M, ([], "float_num")),
    (obj(1, 2.0), M, ([], "Unknown")),
    (obj(np.int64(3), np.int64(4)), None, ([], "int_num")),
    (obj(np.bool_(True), nan), M, ([nan], "boolean")),
    (obj(1.0, float("inf")), None, ([], "float_num")),
    (obj("1", "2.5"), M, ([], "float_str")),
    (obj("1e5", "nan"), M, ([], "char_str")),
    (obj("", "1", "2"), None, ([""], "int_str")),
    (obj("1", "2", "?", "a", "b"), None, (["?"], "int_str")),
    (obj(datetime.datetime(2020, 1, 1), datetime.datetime(2021, 1, 1)), M, ([], "Unknown")),
    (obj("a", "b", "1.5"), M, ([], "char_str")),
    (obj("a", "1.5", "2.5"), M, (["a"], "float_str")),
    (obj("1", "2", "a", "-", "b"), None, ([], "char_str")),
    (obj("a", 1, "b"), None, ([], "char_str")),  # text fallback: '1' is a text then
    (np.array(["1", "2", "?"]), M, (["?"], "int_str")),
    (np.array([b"1", b"2"]), None, ([], "Unknown")),
    (obj("Zürich", "日本", "?"), M, (["?"], "char_str")),
    (obj("١", "٢", "x"), M, (["x"], "int_str")),
    (obj("x" * 100000, "1", "2"), None, (["x" * 100000], "int_str")),
    (obj(1, 2).reshape(-1, 1), None, ([], "int_num")),
    (obj("a", "?", "b", "-")[::2], M, ([], "char_str")),
])
def test_kinds_and_markers(column, markers, expected):
    before = column.copy()
    got = quendry.numpy_whatis(column, markers)
    assert got[1] == expected[1]
    assert len(got[0]) == len(expected[0])
    for a, b in zip(got[0], expected[0]):
        assert a is b or a == b
    if column.dtype == object:
        assert all(a is b for a, b in zip(column.ravel(), before.ravel()))
    else:
        np.testing.assert_array_equal(column, before)


def test_running_kind():
    assert quendry.numpy_whatis(obj("1", "2.5"), use_dtype_str1_flag=False) == ([], "float_str")
    # the running kind is the last value's kind, and the plain texts are kept
    got = quendry.numpy_whatis(obj("1", "2", "a", "b"), use_dtype_str1_flag=False)
    assert got == (["a", "b"], "char_str")


def test_statistics():
    column = obj(*(["?"] * 10 + ["1"] * 40 + ["2"] * 30 + ["3"] * 20))
    markers, kind, stats = quendry.numpy_whatis(column, M, return_stats_flag=True)
    assert (markers, kind) == (["?"], "int_str")
    assert list(stats) == [
        "dtype_str", "missing_values", "unique_values", "unique_values_counts", "missing_mask",
        "dtypes_cnt", "dtypes_weighted_cnt_dict", "weird_new_missing_values_list",
        "unique_values_column_flag", "constant_column_flag", "datetime_column_flag",
        "monotonic_column_flag", "contiguous_column_flag"]
    assert stats["missing_values"] is markers and stats["dtype_str"] == "int_str"
    assert stats["unique_values"].tolist() == ["1", "2", "3"]
    assert stats["unique_values_counts"].tolist() == [40, 30, 20]
    assert stats["missing_mask"].tolist() == [True] * 10 + [False] * 90
    kinds = ["missing", "char_str", "date_str", "int_str", "float_str", "float_num",
             "float_int_num", "int_num", "boolean", "Unknown"]
    assert list(stats["dtypes_cnt"]) == kinds and list(stats["dtypes_weighted_cnt_dict"]) == kinds
    assert stats["dtypes_cnt"]["missing"] == 10 and stats["dtypes_cnt"]["int_str"] == 3
    assert stats["dtypes_weighted_cnt_dict"]["missing"] == 10
    assert stats["dtypes_weighted_cnt_dict"]["int_str"] == 90
    assert stats["weird_new_missing_values_list"] == []
    assert stats["unique_values_column_flag"] is False
    assert stats["constant_column_flag"] is False
    assert stats["datetime_column_flag"] is False
    assert stats["monotonic_column_flag"] is False and stats["contiguous_column_flag"] is False


def test_statistics_after_a_new_marker():
    stats = quendry.numpy_whatis(obj("1", "2", "?", "a", "b"), return_stats_flag=True)[2]
    assert stats["unique_values"].tolist() == ["1", "2", "?", "a", "b"]
    assert stats["weird_new_missing_values_list"] == ["?"]
    assert stats["dtypes_cnt"]["int_str"] == 2 and stats["dtypes_cnt"]["char_str"] == 0
    assert stats["unique_values_column_flag"] is True


def test_datetime_flag():
    dates = obj("2020-01-01", "2020-02-01", "2021-03-04")
    assert quendry.numpy_whatis(dates, M, return_stats_flag=True)[2]["datetime_column_flag"] is True
    words = obj("apple", "pear")
    assert quendry.numpy_whatis(words, M, return_stats_flag=True)[2]["datetime_column_flag"] is False
    stats = quendry.numpy_whatis(obj("?", "?"), M, return_stats_flag=True)[2]
    assert stats["constant_column_flag"] is True


def test_stop_at_one_missing_value():
    column = obj("a", "?", "-", "b")
    assert quendry.numpy_whatis(column, M, stop_at_one_missing_value_flag=True) == (["?"], "char_str")
    stats = quendry.numpy_whatis(column, M, True, return_stats_flag=True)[2]
    assert stats["unique_values"].tolist() == ["-", "a", "b"]


def test_callers_marker_list_is_not_changed():
    markers = ["?", nan]
    quendry.numpy_whatis(obj("1", "?", "x"), markers)
    assert markers[0] == "?" and markers[1] is nan and len(markers) == 2


def test_number_tests_are_looked_up_at_call_time(monkeypatch):
    monkeypatch.setattr(quendry, "isint", lambda value: value == "x")
    assert quendry.numpy_whatis(obj("x", "y"))[1] == "int_str"


@pytest.mark.parametrize("column, error", [
    (np.array([], dtype=object), IndexError),
    (np.array([]), IndexError),
])
def test_errors(column, error):
    with pytest.raises(error):
        quendry.numpy_whatis(column, M)


def test_marker_list_must_be_a_list():
    with pytest.raises(AttributeError):
        quendry.numpy_whatis(obj("a"), ("?",))


def test_two_dimensional_input_is_refused_or_answered():
    # several columns: numpy.unique flattens them, the answer covers all cells
    markers, kind = quendry.numpy_whatis(obj("1", "2", "3", "?").reshape(2, 2), M)
    assert (markers, kind) == (["?"], "int_str")


def test_debug_prints(capsys):
    quendry.numpy_whatis(obj(*(["1", "2", "?"] * 40)), M, debug=True)
    out = capsys.readouterr().out
    lines = out.split("\n")
    assert lines[0].startswith("numpy_whatis(): Starting. Column: ['1' '2' '?'")
    assert "numpy_whatis():Start finding dtype on2 rows" in lines
    assert "numpy_whatis():Ending finding dtype on2 rows" in lines
    assert "numpy_whatis():Starting checking datetime property  on2 rows" in lines
    assert "numpy_whatis():Starting checking monotonic property  on 50 rows" in lines
    assert "numpy_whatis():Ending checking contiguous property on 50 rows" in lines
    assert "numpy_whatis():Ending_" in lines
    assert "numpy_compute_missing_indicator():Checking for missing_value=?" in lines


@pytest.mark.parametrize("column", [
    obj(*["12", "?", "3.5", nan, "", "x", "12", "-", "3.5", "日本", "?"] * 30),
    obj(*[str(i % 997) for i in range(3000)] + ["?"] * 50 + [nan] * 5)[::2],  # strided
    obj("1", 2, "?", 3.5, nan),  # cells other than texts
])
def test_distinct_values_are_those_of_the_unmarked_rows(column, monkeypatch):
    markers, kind, stats = quendry.numpy_whatis(column, M, return_stats_flag=True)
    rest = column[~stats["missing_mask"]]
    values, counts = quendry.get_unique_values(rest, return_counts=True)
    assert stats["unique_values"].tolist() == values.tolist()
    assert stats["unique_values_counts"].tolist() == counts.tolist()
    assert stats["unique_values_column_flag"] == (len(values) == len(rest))
    # A get_unique_values bound by the caller is given the unmarked rows.
    seen = []
    own = quendry.get_unique_values

    def spy(y, *args, **kwargs):
        seen.append(y)
        return own(y, *args, **kwargs)

    monkeypatch.setattr(quendry, "get_unique_values", spy)
    again = quendry.numpy_whatis(column, M, return_stats_flag=True)
    assert [y.tolist() for y in seen] == [rest.tolist()]
    assert again[:2] == (markers, kind)
    assert again[2]["unique_values"].tolist() == values.tolist()


# Cells in the other byte order: every answer, the statistics included, is
# the native-order column's.
BIG_ENDIAN = [np.array([2.5, nan, -0.0, 0.0, 2.5, 1e300, 1.0], dtype=">f8"),
              np.array([3, -1, 3, 2**62], dtype=">i8"),
              np.array([1.5, nan, 2.0], dtype=">f4"),
              np.array([1.0, 2.0], dtype=">f2"),
              np.array([1 + 2j, 3j, 1 + 2j], dtype=">c16"),
              np.array(["2020-01-01", "NaT"], dtype=">M8[ns]"),
              np.array(["1", "?", "a"], dtype=">U1")]


@pytest.mark.parametrize("stop_at_one", [False, True])
@pytest.mark.parametrize("column", BIG_ENDIAN, ids=lambda column: column.dtype.str)
def test_a_big_endian_column_answers_as_in_native_order(column, stop_at_one):
    for stats in (False, True):
        got = quendry.numpy_whatis(column, M, stop_at_one, return_stats_flag=stats)
        expected = quendry.numpy_whatis(in_native_order(column), M, stop_at_one, return_stats_flag=stats)
        assert same_answer(got, expected), (got, expected)


# A subclass selects and sorts its rows in its own way (a masked array its
# masked cells, a matrix its one row).
SUBCLASSES = {f"{form} {kind}": column
              for kind, base in [("texts", obj("a", "b", "?", "a")), ("numbers", obj(1.5, 2.5, nan, 1.5, -0.0)),
                                 ("floats", np.array([1.5, nan, -0.0, 0.0]))]
              for form, column in array_subclasses(base).items()}


@pytest.mark.parametrize("stop_at_one", [False, True])
@pytest.mark.parametrize("name", list(SUBCLASSES))
def test_array_subclasses_take_the_general_paths_only(name, stop_at_one):
    assert_as_general_paths(
        lambda: quendry.numpy_whatis(SUBCLASSES[name], M, stop_at_one, return_stats_flag=True), quendry)
