"""DataUtils: dtype-name lists, category expansion, unique names, cleaning."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils.mirrow import DataUtils

INT_NAMES = ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16",
             "int32", "int64", "short", "long", "longlong"]
FLOAT_NAMES = ["float16", "float32", "float64"]


def test_dtype_lists_are_fresh_each_call():
    first = DataUtils.NumericDataTypes()
    assert first == INT_NAMES + FLOAT_NAMES
    first.append("extra")
    assert DataUtils.NumericDataTypes() == INT_NAMES + FLOAT_NAMES
    assert DataUtils.IntDataTypes() == INT_NAMES
    assert DataUtils.FloatDataTypes() == FLOAT_NAMES
    with pytest.raises(TypeError):
        DataUtils.NumericDataTypes("numeric")


@pytest.mark.parametrize("cat, expected", [
    ("numeric", INT_NAMES + FLOAT_NAMES),
    ("float", FLOAT_NAMES),
    ("int", INT_NAMES),
    ("integer", INT_NAMES),
    ("Numeric", ["Numeric"]),
    ("int_", ["int_"]),
    ("int64", ["int64"]),
    (None, [None]),
])
def test_get_basic_types(cat, expected):
    assert DataUtils.get_basic_types(cat) == expected


def test_get_basic_types_returns_other_values_themselves():
    marker = object()
    assert DataUtils.get_basic_types(marker)[0] is marker
    with pytest.raises(ValueError):  # an array's == gives an array, whose truth is ambiguous
        DataUtils.get_basic_types(np.array(["numeric", "x"]))


def test_unique_column_name():
    name = "log(x)"
    assert DataUtils.get_unique_column_name(name, []) is name
    taken = ["a"]
    first = DataUtils.get_unique_column_name("a", taken)
    assert first[:2] == "a-" and first[2:].isdigit() and len(first) == 3
    assert taken == ["a"]
    crowded = ["a"] + [f"a-{d}" for d in range(10)]
    second = DataUtils.get_unique_column_name("a", crowded)
    assert len(second) == 5 and second.startswith("a-") and second[3] == "-"
    assert second not in crowded
    with pytest.raises(TypeError):
        DataUtils.get_unique_column_name(5, [5])
    with pytest.raises(TypeError):
        DataUtils.get_unique_column_name("a", 5)


def test_unique_names_for_many_columns():
    taken = []
    for _ in range(300):
        taken.append(DataUtils.get_unique_column_name("f(x)", taken))
    assert len(set(taken)) == 300


@pytest.mark.parametrize("values, expected", [
    ([1.0, np.nan, np.inf, -np.inf], [1.0, 0.0, 0.0, 0.0]),
    ([1.0, np.inf], [1.0, 0.0]),
    ([np.nan, 2.0], [0.0, 2.0]),
])
def test_replace_nan_and_inf(values, expected):
    col = pd.Series(values)
    cleaned = DataUtils.replace_nan_and_inf(col)
    assert cleaned is not col and cleaned.tolist() == expected
    assert np.isnan(col).any() or np.isinf(col).any()  # the input is left as it was


def test_replace_nan_and_inf_without_anything_to_clean():
    for col in (pd.Series([1.0, 2.0]), pd.Series([], dtype=float), np.array([1.0, 2.0])):
        assert DataUtils.replace_nan_and_inf(col) is col
    with pytest.raises(AttributeError):
        DataUtils.replace_nan_and_inf(np.array([np.nan]))
    with pytest.raises(TypeError):
        DataUtils.replace_nan_and_inf(pd.Series(["a"], dtype=object))


@pytest.mark.parametrize("columns, expected", [
    ({}, True),
    ({"f": np.array([1.0]), "i": np.array([1], dtype=np.int32), "u": np.array([1], dtype=np.uint8)}, True),
    ({"f": np.array([1.0]), "b": np.array([True])}, False),
    ({"s": np.array(["x"], dtype=object)}, False),
    ({"s": pd.Series(["x"], dtype="str")}, False),
    ({"c": np.array([1j])}, False),
    ({"d": pd.to_datetime(["2020-01-01"])}, False),
    ({"f": np.array([1.0], ">f8"), "i": np.array([1], ">i8")}, True),
])
def test_all_feats_numeric(columns, expected):
    assert DataUtils.all_feats_numeric(pd.DataFrame(columns)) is expected


def test_all_feats_numeric_reports_duplicate_labels(capsys):
    df = pd.DataFrame([[1, 2]], columns=["a", "a"])
    with pytest.raises(AttributeError):
        DataUtils.all_feats_numeric(df)
    printed = capsys.readouterr().out.splitlines()
    assert printed[0] == str(df.columns)
    assert "\n".join(printed[1:]) == str(df["a"])
    with pytest.raises(AttributeError):
        DataUtils.all_feats_numeric(np.zeros((2, 2)))
    assert capsys.readouterr().out == ""
