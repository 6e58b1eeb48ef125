"""DropTransform and PreprocessDF: the two steps that return DataFrames.
DropTransform is checked against a position-based oracle over label layouts
(duplicates included); PreprocessDF against pandas.to_datetime column by
column, over object and string dtypes, numbers and numeric texts."""
import copy
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn.base

from kestro_libs.taviron.transforms.ossery import TavironTransformer
from kestro_libs.taviron.transforms.varnel import DropTransform, PreprocessDF


# --- DropTransform ----------------------------------------------------------------


def drop_oracle(frame, label):
    """Every column but the first one labelled `label`, by position."""
    labels = list(frame.columns)
    position = labels.index(label)
    return frame.iloc[:, [i for i in range(len(labels)) if i != position]]


@pytest.mark.parametrize("columns, label", [
    (["a", "b", "c"], "b"),
    (["a", "b", "c"], "a"),
    (["a", "b", "c"], "c"),
    (["a"], "a"),
    (["a", "b", "a", "c"], "a"),          # duplicates: only the first goes
    (["x", "y", "y", "y"], "y"),          # the others stay once each
    ([0, 1, 2], 1),
    ([1.0, 2.5, "t"], 2.5),
    ([("a", 1), ("a", 2)], ("a", 2)),
])
def test_drop_removes_the_first_matching_column_only(columns, label):
    frame = pd.DataFrame(np.arange(5 * len(columns)).reshape(5, len(columns)), columns=columns)
    before = frame.copy()
    out = DropTransform(label).transform(frame)
    pd.testing.assert_frame_equal(out, drop_oracle(frame, label))
    assert out.shape[1] == frame.shape[1] - 1
    pd.testing.assert_frame_equal(frame, before)


def test_drop_keeps_mixed_dtypes_and_index():
    frame = pd.DataFrame({"a": [1, 2], "b": ["x", "y"], "c": [0.5, 1.5]}, index=[10, 20])
    out = DropTransform("b").transform(frame)
    assert list(out.columns) == ["a", "c"]
    assert list(out.index) == [10, 20]
    assert list(out.dtypes) == [frame.dtypes["a"], frame.dtypes["c"]]


def test_drop_wraps_arrays_and_dicts():
    out = DropTransform(1).transform(np.arange(6).reshape(2, 3))
    assert list(out.columns) == [0, 2]
    assert out.to_numpy().tolist() == [[0, 2], [3, 5]]
    out = DropTransform("k").transform({"k": [1], "v": [2]})
    assert list(out.columns) == ["v"]


@pytest.mark.parametrize("columns, label", [
    (["a", "b"], "a,b"),          # one label, never split at the comma
    (["a", "b"], "c"),
    ([0, 1, 2], "1"),            # integer labels need an integer
    ([], "a"),
])
def test_drop_of_a_missing_label_raises_value_error(columns, label):
    frame = pd.DataFrame(columns=columns)
    with pytest.raises(ValueError, match="not among"):
        DropTransform(label).transform(frame)


def test_drop_rejects_what_pandas_rejects():
    with pytest.raises(ValueError):
        DropTransform("a").transform(np.zeros((2, 2, 2)))


def test_drop_fit_learns_nothing_and_returns_the_step():
    step = DropTransform("a")
    assert step.fit(None, None) is step
    assert step.fit(None) is step
    with pytest.raises(TypeError):
        DropTransform()


# --- PreprocessDF ------------------------------------------------------------------


def test_preprocess_converts_date_texts_and_leaves_the_rest():
    frame = pd.DataFrame({
        "when": ["2021-01-05", "2021-02-06", None],
        "word": ["apple", "pear", "plum"],
        "n": [1, 2, 3],
        "x": [0.5, 1.5, 2.5],
        "stamp": pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03"]),
    })
    before = frame.copy()
    out = PreprocessDF().transform(frame)
    pd.testing.assert_series_equal(out["when"], pd.to_datetime(frame["when"]))
    for name in ["word", "n", "x", "stamp"]:
        pd.testing.assert_series_equal(out[name], frame[name])
    pd.testing.assert_frame_equal(frame, before)
    assert list(out.columns) == list(frame.columns)


@pytest.mark.parametrize("dtype", [object, "string", "str"])
def test_preprocess_converts_text_dtypes(dtype):
    frame = pd.DataFrame({"d": pd.Series(["2020-03-01 10:00", "2020-03-02 11:30"], dtype=dtype)})
    out = PreprocessDF().transform(frame)
    assert pd.api.types.is_datetime64_any_dtype(out["d"])
    pd.testing.assert_series_equal(out["d"], pd.to_datetime(frame["d"]))


@pytest.mark.parametrize("values", [
    ["1", "2", "3"],                        # integer texts
    ["20200101", "20200102"],               # compact dates are numeric texts
    [" 1.5", "2e3", "-7", "nan"],           # what float() reads
    ["2020", None, "2021"],
    [1, 2, 3],                              # numbers held as objects
    ["2020-01-01", 5],                      # one number among dates
    ["2020-01-01", np.int64(5)],
    [1.5, np.nan, 2.5],
    [True, False],
    [np.True_, "2020-01-01"],
    [np.float32(1.5), "2020-01-01"],
])
def test_preprocess_never_turns_numbers_or_numeric_texts_into_timestamps(values):
    frame = pd.DataFrame({"c": pd.Series(values, dtype=object)})
    out = PreprocessDF().transform(frame)
    pd.testing.assert_series_equal(out["c"], frame["c"])


def preprocess_oracle(frame):
    """Column by column: text dtypes without numbers or numeric texts go
    through pandas.to_datetime unless it raises ValueError."""
    def numeric(value):
        if isinstance(value, str):
            try:
                float(value)
                return True
            except ValueError:
                return False
        return isinstance(value, (int, float, complex, np.number, np.bool_))

    out = frame.copy(deep=False)
    for i in range(frame.shape[1]):
        column = frame.iloc[:, i]
        if not (column.dtype == object or isinstance(column.dtype, pd.StringDtype)):
            continue
        if any(numeric(v) for v in column if not pd.isna(v)):
            continue
        try:
            out.isetitem(i, pd.to_datetime(column))
        except ValueError:
            pass
    return out


CELLS = ["2021-03-04", "2021-03-05 12:00", "7", "1.5e2", "word", None, np.nan, 3, 2.5,
         pd.Timestamp("2020-01-01"), " 8 ", "inf", "2021/03/06"]


@pytest.mark.parametrize("seed", range(12))
def test_preprocess_matches_the_oracle_on_strided_object_columns(seed):
    rng = np.random.default_rng(seed)
    kinds = [[0, 1, 12, 5], [2, 3, 5], [4, 5], [0, 2], [0, 9, 6], [6, 5], [10, 11], [0, 7]]
    columns = []
    for _ in range(6):
        pool = kinds[rng.integers(len(kinds))]
        columns.append([CELLS[pool[j]] for j in rng.integers(0, len(pool), 8)])
    matrix = np.empty((8, 6), dtype=object)
    for j, values in enumerate(columns):
        matrix[:, j] = values
    frame = pd.DataFrame(matrix)   # one object block: every column is a strided view
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = preprocess_oracle(frame)
        got = PreprocessDF().transform(frame)
    pd.testing.assert_frame_equal(got, want)


def test_preprocess_numeric_texts_in_a_string_dtype_column_stay_text():
    frame = pd.DataFrame({"c": pd.Series(["1", "2", None], dtype="string")})
    out = PreprocessDF().transform(frame)
    pd.testing.assert_series_equal(out["c"], frame["c"])


def test_preprocess_unparsable_text_stays_and_later_columns_are_still_converted():
    frame = pd.DataFrame({"bad": ["not a date", "nope"], "good": ["2019-05-01", "2019-06-01"]},
                         dtype=object)
    out = PreprocessDF().transform(frame)
    pd.testing.assert_series_equal(out["bad"], frame["bad"])
    pd.testing.assert_series_equal(out["good"], pd.to_datetime(frame["good"]))


def test_preprocess_datetime_objects_in_an_object_column_are_converted():
    stamps = [pd.Timestamp("2020-01-01"), pd.Timestamp("2020-01-02")]
    frame = pd.DataFrame({"t": pd.Series(stamps, dtype=object)})
    out = PreprocessDF().transform(frame)
    assert pd.api.types.is_datetime64_any_dtype(out["t"])


def test_preprocess_other_errors_of_the_conversion_propagate():
    frame = pd.DataFrame({"c": pd.Series([["2020-01-01"], ["x"]], dtype=object)})
    with pytest.raises(TypeError):
        PreprocessDF().transform(frame)


def test_preprocess_without_text_columns_returns_equal_frame():
    frame = pd.DataFrame({"a": [1, 2], "b": [0.5, np.nan], "c": [True, False]})
    pd.testing.assert_frame_equal(PreprocessDF().transform(frame), frame)


def test_preprocess_works_by_position_with_duplicate_labels():
    frame = pd.DataFrame([["2020-01-01", "word"], ["2020-01-02", "other"]],
                         columns=["c", "c"], dtype=object)
    out = PreprocessDF().transform(frame)
    assert pd.api.types.is_datetime64_any_dtype(out.iloc[:, 0])
    pd.testing.assert_series_equal(out.iloc[:, 1], frame.iloc[:, 1])


def test_preprocess_wraps_arrays():
    out = PreprocessDF().transform(np.array([["2020-01-01", "a"], ["2020-01-02", "b"]],
                                            dtype=object))
    assert pd.api.types.is_datetime64_any_dtype(out[0])
    assert out[1].tolist() == ["a", "b"]


def test_preprocess_fit_learns_nothing():
    step = PreprocessDF()
    assert step.fit("X", "y") is step
    assert step.fit("X") is step
    with pytest.raises(TypeError):
        PreprocessDF("extra")


# --- PreprocessDF's date trial is quiet ----------------------------------------------
# pandas warns "Could not infer format ..." for every text column it parses
# element by element, that is for every text column that is no date. The
# trial keeps that one warning to itself, whatever the caller's filters (the
# test run's own filters ignore it: these tests set theirs), and its result
# is pandas'. Every other warning reaches the caller.

def quiet_trial_frame(dtype):
    return pd.DataFrame({
        "when": pd.Series(["2021-01-05", "2021-02-06", None, "2021-03-07"], dtype=dtype),
        "word": pd.Series(["apple", "pear", None, "plum"], dtype=dtype),
        "mixed": pd.Series(["2021-01-05", "soon", "2021-02-06", None], dtype=dtype),
        "n": [1, 2, 3, 4],
    })


@pytest.mark.parametrize("dtype", [object, "string", "str"])
def test_preprocess_is_quiet_about_the_format_guess(dtype):
    frame = quiet_trial_frame(dtype)
    with pytest.warns(UserWarning, match="Could not infer format"), pytest.raises(ValueError):
        pd.to_datetime(frame["word"])  # what the trial provokes
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = preprocess_oracle(frame)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        filters = list(warnings.filters)
        quiet = PreprocessDF().transform(frame)
        assert warnings.filters == filters  # the caller's filters come back
    assert [str(w.message) for w in caught] == []
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        strict = PreprocessDF().fit(frame).transform(frame)
    for got in (quiet, strict):
        pd.testing.assert_frame_equal(got, want)
    assert pd.api.types.is_datetime64_any_dtype(quiet["when"])


def test_preprocess_lets_pandas_other_warnings_through():
    # Day-first texts: pandas parses them and warns that dayfirst was not given.
    frame = pd.DataFrame({"d": ["13/01/2020", "14/01/2020"], "w": ["apple", "pear"]})
    with pytest.warns(UserWarning, match="dayfirst") as caught:
        out = PreprocessDF().transform(frame)
    assert not any("Could not infer format" in str(w.message) for w in caught)
    pd.testing.assert_series_equal(out["d"], pd.to_datetime(frame["d"], dayfirst=True))


def test_preprocess_silences_that_message_only(monkeypatch):
    to_datetime = pd.to_datetime

    def chatty(column):
        warnings.warn("Could not infer format, so each element will be parsed individually",
                      UserWarning)
        warnings.warn("another note from the parser", UserWarning)
        warnings.warn("Could not infer format, but as another category", FutureWarning)
        return to_datetime(column)

    monkeypatch.setattr(pd, "to_datetime", chatty)
    frame = pd.DataFrame({"d": ["2020-01-01", "2020-01-02"]})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = PreprocessDF().transform(frame)
    assert [(w.category, str(w.message)) for w in caught] == [
        (UserWarning, "another note from the parser"),
        (FutureWarning, "Could not infer format, but as another category")]
    assert pd.api.types.is_datetime64_any_dtype(out["d"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        filters = list(warnings.filters)
        with pytest.raises(UserWarning, match="another note"):
            PreprocessDF().transform(frame)
        assert warnings.filters == filters


# --- shared protocol ---------------------------------------------------------------


def test_params():
    assert DropTransform("b").get_params() == {"columnStrCommaSep": "b"}
    assert PreprocessDF().get_params() == {}
    with pytest.raises(NotImplementedError, match="set_params not implemented yet"):
        DropTransform("b").set_params(columnStrCommaSep="c")


@pytest.mark.parametrize("make, prefix", [(lambda: DropTransform("a"), "Drop_"),
                                          (PreprocessDF, "T1-preproc_")])
def test_uids_are_fresh_with_the_class_prefix(make, prefix):
    first, second = make(), make()
    assert first.uid.startswith(prefix) and second.uid.startswith(prefix)
    assert first.uid != second.uid
    assert len(first.uid) == len(prefix) + 36
    assert not hasattr(first, "name") and not hasattr(first, "long_name")


@pytest.mark.parametrize("make", [lambda: DropTransform("a"), PreprocessDF])
def test_steps_are_ordinary_transformer_classes(make):
    step = make()
    assert isinstance(step, TavironTransformer)
    assert repr(step).startswith(f"kestro_libs.taviron.transforms.varnel.{type(step).__name__}(")
    for twin in (pickle.loads(pickle.dumps(step)), copy.deepcopy(step)):
        assert type(twin) is type(step) and twin.__dict__ == step.__dict__
    assert type(sklearn.base.clone(step)) is type(step)
    frame = pd.DataFrame({"a": ["2020-01-01"], "b": [1]})
    # y is optional, as scikit-learn's fit_transform(X) expects.
    pd.testing.assert_frame_equal(step.fit_transform(frame), step.transform(frame))
    pd.testing.assert_frame_equal(step.fit_transform(frame, 0), step.transform(frame))
