"""pd.NA and NaT cells, as current pandas hands them out, are missing cells:
the number tests and conversions read them as a float NaN, and the column
tests answer on pd.NA cells what they answer on NaN cells."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.utils import quendry
from support.missing_cells import MISSING_SCALARS, assert_same_outcome, cells, outcome

NAN = float("nan")
FC = quendry.FCplus


@pytest.mark.parametrize("missing", MISSING_SCALARS.values(), ids=MISSING_SCALARS.keys())
def test_number_tests_read_a_missing_scalar_as_nan(missing):
    assert quendry.isint(missing) is quendry.isint(NAN) is False
    assert quendry.isfloat(missing) is quendry.isfloat(NAN) is True
    # None keeps the interpreter's refusal.
    with pytest.raises(TypeError):
        quendry.isint(None)


# (call, the column it is given, None marking the missing cell)
CONVERSIONS = {
    "numpy_isintstr": (lambda x: quendry.numpy_isintstr(x, ["?"]), ("a", None, "?")),
    "numpy_isintstr, no markers": (lambda x: quendry.numpy_isintstr(x), ("a", None)),
    "numpy_isintstr, integers": (lambda x: quendry.numpy_isintstr(x, ["?"]), ("a", None, "7")),
    "numpy_floatstr2float": (lambda x: quendry.numpy_floatstr2float(x, ["?", NAN]), ("1.5", None, "?", "x")),
    "numpy_floatstr2float, no markers": (lambda x: quendry.numpy_floatstr2float(x), (None, " 2 ", 3)),
    "numpy_floatstr2float, marker list without NaN":
        (lambda x: quendry.numpy_floatstr2float(x, ["?"]), ("1e3", None)),
}


@pytest.mark.parametrize("missing", MISSING_SCALARS.values(), ids=MISSING_SCALARS.keys())
@pytest.mark.parametrize("call, values", CONVERSIONS.values(), ids=CONVERSIONS.keys())
def test_conversions_read_a_missing_scalar_as_nan(call, values, missing):
    assert_same_outcome(outcome(call, cells(*values, missing=missing)),
                        outcome(call, cells(*values, missing=NAN)))


@pytest.mark.parametrize("markers, expected", [
    (["?", pd.NA], [1.5, NAN, NAN]),  # pd.NA equals only itself
    ((pd.NA, "?"), [1.5, NAN, NAN]),
    ([pd.NA], [1.5, NAN, NAN]),
    (["?"], [1.5, NAN, NAN]),
])
def test_pd_na_in_a_marker_list_matches_itself_and_nothing_else(markers, expected):
    x = np.array(["1.5", pd.NA, "?"], dtype=object)
    np.testing.assert_array_equal(quendry.numpy_floatstr2float(x, markers), expected)
    assert quendry.numpy_isintstr(np.array(["a", pd.NA, "?"], dtype=object), markers)
    assert not quendry.numpy_isintstr(np.array(["1", pd.NA], dtype=object), markers)


# Columns of several kinds, None marking the cells that hold the missing
# value; the numbers and texts keep every test on its main road.
COLUMNS = {
    "booleans": (True, None, False, True),
    "integers": (1, 2, None, 1, 2, 1, 3),
    "floats": (1.5, None, 2.5, -1.0),
    "texts": ("a", None, "b", "a"),
    "number texts": ("1.5", None, "2", "?"),
    "all missing": (None, None),
    "ages": (30, 40, 50, None) * 5,
}


def frame(x):
    return pd.DataFrame({"a": x})


COLUMN_TESTS = {
    "numpy_whatis": lambda x: quendry.numpy_whatis(x, ["?", NAN]),
    "numpy_whatis, no null marker": lambda x: quendry.numpy_whatis(x, ["?"]),
    "numpy_whatis, no markers": lambda x: quendry.numpy_whatis(x),
    "get_unique_values": lambda x: quendry.get_unique_values(x, return_counts=True),
    "get_unique_values, excluding NaN": lambda x: quendry.get_unique_values(x, [NAN]),
    "numpy_get_categories": lambda x: quendry.numpy_get_categories(x[:, None], [0], ["?", NAN]),
    "is_num_column_categorical": FC.is_num_column_categorical,
    "is_column_categorical": FC.is_column_categorical,
    "is_column_not_categorical": FC.is_column_not_categorical,
    "is_numerical": FC.is_numerical,
    "is_column_categorical_mult_cats": FC.is_column_categorical_mult_cats,
    "is_column_missing": FC.is_column_missing,
    "is_column_string": FC.is_column_string,
    "getClasses": FC.getClasses,
    "getClasses, missing class kept": lambda x: FC.getClasses(x, False),
    "is_column_constant": FC.is_column_constant,
    "is_column_lt80pc_unique_int": lambda x: FC.is_column_lt80pc_unique_int(frame(x)),
    "is_column_positive": lambda x: FC.is_column_positive(frame(x)),
    "is_column_not_all_non_negative": lambda x: FC.is_column_not_all_non_negative(frame(x)),
    "is_column_age": lambda x: FC.is_column_age(frame(x)),
    "is_column_weight": lambda x: FC.is_column_weight(frame(x)),
    "check_statistics": lambda x: FC.check_statistics(frame(x), 40, 20, 0, 100, 2, [1]),
}


@pytest.mark.parametrize("values", COLUMNS.values(), ids=COLUMNS.keys())
@pytest.mark.parametrize("test", COLUMN_TESTS.values(), ids=COLUMN_TESTS.keys())
def test_column_tests_answer_on_pd_na_as_on_nan(test, values):
    assert_same_outcome(outcome(test, cells(*values, missing=pd.NA)),
                        outcome(test, cells(*values, missing=NAN)))


@pytest.mark.parametrize("dtype", ["boolean", "string"])
def test_column_tests_on_a_nullable_series(dtype):
    values = [True, None, False, True] if dtype == "boolean" else ["a", None, "b", "a"]
    series = pd.Series(values, dtype=dtype)
    with_nan = pd.Series(series.to_numpy(dtype=object, na_value=NAN))
    for name in ["is_num_column_categorical", "is_column_constant"]:
        test = getattr(FC, name)
        assert_same_outcome(outcome(test, series), outcome(test, with_nan))
