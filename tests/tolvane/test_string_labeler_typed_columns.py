"""StringLabeler on columns that pandas typed: dates of a date dtype give the
epochs of the same dates written as text, under their own name; a category
of texts is a text column; pd.NA in a column declared as floats reads as
NaN. And the first failing column raises, on either path."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane, varnel
from support.extension_dtypes import NEEDS_PYARROW
from support.general_paths import both_paths

general_paths = both_paths(tolvane)

ROWS = 60
STAMPS = ["2020-01-01 00:00:00", "2021-03-04 10:30:00", "2020-07-15 23:59:59"]
COLOURS = ["red", "green", "blue"]


def stamps(with_nat):
    values = pd.to_datetime(pd.Series([STAMPS[k % 3] for k in range(ROWS)]))
    return values.where(np.arange(ROWS) % 7 != 3) if with_nat else values


def arrow(type_name, *args, **kwargs):
    import pyarrow as pa
    return pd.ArrowDtype(getattr(pa, type_name)(*args, **kwargs))


# How a date column may be typed: its dates as a Series of that dtype.
TYPINGS = {
    "datetime64[ns]": lambda s: s.astype("datetime64[ns]"),
    "datetime64[us]": lambda s: s.astype("datetime64[us]"),
    "datetime64[ms]": lambda s: s.astype("datetime64[ms]"),
    "datetime64[s]": lambda s: s.astype("datetime64[s]"),
    "UTC": lambda s: s.dt.tz_localize("UTC"),
    "Europe/Paris, in s": lambda s: s.dt.tz_localize("Europe/Paris").dt.as_unit("s"),
    "timestamp[s][pyarrow]": lambda s: s.astype(arrow("timestamp", "s")),
    "timestamp[us, tz][pyarrow]": lambda s: s.dt.tz_localize("Asia/Tokyo").astype(
        arrow("timestamp", "us", tz="Asia/Tokyo")),
    "date32[pyarrow]": lambda s: s.dt.normalize().astype(arrow("date32")),
    "date64[pyarrow]": lambda s: s.dt.normalize().astype(arrow("date64")),
}
NEED_PYARROW = {name for name in TYPINGS if "pyarrow" in name}


def typing_params():
    return [pytest.param(name, id=name, marks=[NEEDS_PYARROW] if name in NEED_PYARROW else [])
            for name in TYPINGS]


def as_text(dates):
    """The cells of a date column written as text (a missing one as None),
    those with a time zone in UTC (one offset for the whole column)."""
    def text(value):
        if pd.isna(value):
            return None
        if getattr(value, "tzinfo", None) is not None:
            value = value.tz_convert("UTC")
        return str(value)
    return pd.Series([text(value) for value in dates], dtype=object)


def labelled(frame):
    labeler = tolvane.StringLabeler(col_names=list(frame.columns), col_dtypes=list(frame.dtypes))
    X = frame.to_numpy()
    return labeler.fit(X, None), labeler.transform(X)


@pytest.mark.parametrize("with_nat", [False, True], ids=["dates", "dates and NaT"])
@pytest.mark.parametrize("typing", typing_params())
def test_typed_dates_give_the_epochs_of_their_text(typing, with_nat, general_paths):
    dates = TYPINGS[typing](stamps(with_nat))
    colours = [COLOURS[k % 3] for k in range(ROWS)]
    typed = pd.DataFrame({"d": dates, "c": colours})
    text = pd.DataFrame({"d": as_text(dates), "c": colours})
    text_labeler, expected = labelled(text)
    assert text_labeler.string_datetime_feats_ == [0]
    labeler, out = labelled(typed)
    assert labeler.string_feats_ == [1] and labeler.string_categorical_feats_ == [1]
    assert out.dtype == expected.dtype == (np.float64 if with_nat else np.int64)
    np.testing.assert_array_equal(out, expected)
    assert labeler.new_column_names_ == ["d", "c__catlist"]
    assert labeler.new_column_dtypes_ == [out.dtype, np.dtype("int16")]


def test_a_matrix_of_datetime64_and_a_column_named_by_an_int():
    frame = pd.DataFrame({5: stamps(True), 6: stamps(False).dt.as_unit("s")})
    X = frame.to_numpy()
    assert X.dtype == np.dtype("datetime64[us]")
    labeler = tolvane.StringLabeler(col_names=[5, 6], col_dtypes=list(frame.dtypes)).fit(X, None)
    out = labeler.transform(X)
    epochs = tolvane.StringLabeler().get_epochs_from_datetime
    np.testing.assert_array_equal(out, np.column_stack([epochs(as_text(frame[5]).to_numpy()),
                                                        epochs(as_text(frame[6]).to_numpy())]))
    assert labeler.new_column_names_ == [5, 6]
    assert labeler.new_column_dtypes_ == [np.dtype("float64"), np.dtype("int64")]


@pytest.mark.parametrize("entry", [
    "datetime64[ns, UTC]", "datetime64[ns]", "M8[s]", np.dtype("M8[D]"),
    pd.DatetimeTZDtype("s", "UTC"),
    pytest.param("timestamp[ms][pyarrow]", marks=NEEDS_PYARROW),
    pytest.param("date32[day][pyarrow]", marks=NEEDS_PYARROW),
])
def test_date_dtypes_by_any_spelling(entry):
    X = np.empty((3, 1), dtype=object)
    X[:, 0] = [pd.Timestamp("2020-01-01", tz="UTC"), pd.NaT, pd.Timestamp("1970-01-02", tz="UTC")]
    labeler = tolvane.StringLabeler(col_names=["d"], col_dtypes=[entry]).fit(X, None)
    out = labeler.transform(X)[:, 0]
    np.testing.assert_array_equal(out, [1577836800e9, np.nan, 86400e9])
    assert labeler.new_column_dtypes_ == [np.dtype("float64")]


def test_preprocess_df_then_string_labeler_gives_the_text_path():
    dates = [STAMPS[k % 3][:10] for k in range(ROWS)]
    dates[4] = None
    frame = pd.DataFrame({"d": dates, "c": [COLOURS[k % 3] for k in range(ROWS)],
                          "x": np.linspace(0.0, 1.0, ROWS)})
    prepared = varnel.PreprocessDF().fit(frame).transform(frame)
    assert prepared["d"].dtype.kind == "M"
    labeler, out = labelled(prepared)
    text_labeler, expected = labelled(frame)
    np.testing.assert_array_equal(out, expected)
    assert np.isnan(out[4, 0]) and out[0, 0] == 1577836800 * 10**9
    assert labeler.new_column_names_ == ["d", "c__catlist", "x"]
    assert text_labeler.new_column_names_ == ["d__dt", "c__catlist", "x"]


@pytest.mark.parametrize("text_dtype", [object, "str"])
def test_a_category_of_texts_is_a_text_column(text_dtype):
    dates = [STAMPS[k % 3] for k in range(ROWS)]
    colours = [COLOURS[k % 3] if k % 5 else None for k in range(ROWS)]
    ids = [f"id{k}" for k in range(ROWS)]
    texts = pd.DataFrame({"d": dates, "c": colours, "i": ids, "x": np.arange(ROWS) / 4}).astype(
        {"d": text_dtype, "c": text_dtype, "i": text_dtype})
    categories = texts.astype({"d": "category", "c": "category", "i": "category"})
    # A category whose declared categories are texts the column lacks.
    categories["c"] = categories["c"].cat.add_categories(["violet"])
    expected_labeler, expected = labelled(texts)
    labeler, out = labelled(categories)
    assert labeler.string_feats_ == [0, 1, 2]
    assert labeler.string_datetime_feats_ == [0]
    assert labeler.string_categorical_feats_ == [1]
    assert labeler.new_column_names_ == ["d__dt", "c__catlist", "x"]
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, expected)
    assert expected_labeler.new_column_names_ == labeler.new_column_names_


@pytest.mark.parametrize("dtype, cells, expected", [
    (pd.CategoricalDtype([1.5, 2.5]), [2.5, np.nan, 1.5], [2.5, np.nan, 1.5]),
    ("category", [2, np.nan, 1], [2.0, np.nan, 1.0]),  # no categories named
    (pd.CategoricalDtype(pd.to_datetime(["2020-01-01"])), [pd.Timestamp("2020-01-01")] * 3,
     [pd.Timestamp("2020-01-01")] * 3),
])
def test_other_categories_read_as_their_values(dtype, cells, expected):
    X = np.empty((3, 1), dtype=object)
    X[:, 0] = cells
    labeler = tolvane.StringLabeler(col_names=["c"], col_dtypes=[dtype]).fit(X, None)
    assert labeler.string_feats_ == []
    assert pd.Series(labeler.transform(X)[:, 0]).equals(pd.Series(expected))


@pytest.mark.parametrize("declared", ["float64", np.float32, np.dtype("float16"), float])
def test_pd_na_in_a_column_declared_as_floats_reads_as_nan(declared, general_paths):
    X = np.empty((4, 2), dtype=object)
    X[:, 0] = [1.5, pd.NA, -0.0, 2]
    X[:, 1] = ["a", "b", "a", "b"]
    labeler = tolvane.StringLabeler(col_names=["f", "s"], col_dtypes=[declared, "object"])
    out = labeler.fit(X, None).transform(X)
    expected = np.array([1.5, np.nan, -0.0, 2.0], dtype=declared)
    np.testing.assert_array_equal(out[:, 0], expected)
    assert np.signbit(out[:, 0]).tolist() == [False, False, True, False]
    np.testing.assert_array_equal(out[:, 1], [0, 1, 0, 1])
    assert X[1, 0] is pd.NA  # the caller's array is untouched


def three_columns(first, second):
    """Two cast columns (first, second) behind a label column."""
    X = np.empty((4, 3), dtype=object)
    X[:, 0] = ["a", "b", "a", "b"]
    X[:, 1] = first
    X[:, 2] = second
    return X


@pytest.mark.parametrize("X, dtypes, error, message", [
    # column 1's cell fails before column 2's dtype name is read
    (three_columns(["zz", 1.0, 2.0, 3.0], [1.0] * 4), ["object", "float64", "no such dtype"],
     ValueError, "could not convert string to float"),
    (three_columns([1.0] * 4, [1.0] * 4), ["object", "float64", "no such dtype"],
     TypeError, "data type 'no such dtype' not understood"),
    (three_columns([1.0] * 4, ["zz"] * 4), ["object", "no such dtype", "float64"],
     TypeError, "data type 'no such dtype' not understood"),
    (three_columns([1.0] * 4, [1.0] * 4), ["object", "float64"],  # no entry for column 2
     IndexError, "list index out of range"),
])
def test_the_first_failing_column_raises(X, dtypes, error, message, general_paths):
    labeler = tolvane.StringLabeler(col_names=list("abc"))
    labeler.fit(X, None, col_dtypes=["object", "float64", "float64"])
    labeler.col_dtypes_ = dtypes  # as transform reads them
    with pytest.raises(error, match=message):
        labeler.transform(X)
