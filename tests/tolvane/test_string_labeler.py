"""StringLabeler: categorical string columns become labels, date columns epoch
nanoseconds, other string columns are left out and the rest cast."""
import warnings

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from kestro_libs.utils import prandel
from support.extension_dtypes import NEEDS_PYARROW
from support.general_paths import both_paths

# The oracle tests below (native lookups and the one-array transform against
# the route they bypass) ask for this fixture and run on both paths.
general_paths = both_paths(tolvane)

DATES = ["2020-01-01 00:00:00", "2020-01-02 00:00:00", "2021-06-30 12:00:00", "2020-01-01 00:00:00"]


def four_columns(rows=40):
    """p float, q categorical text, r date text, s distinct texts."""
    q = np.array(["b", "a"] * (rows // 2), dtype=object)
    r = np.array((DATES * rows)[:rows], dtype=object)
    s = np.array([f"id{i}" for i in range(rows)], dtype=object)
    p = np.arange(rows, dtype=float) / 2
    return np.column_stack([p.astype(object), q, r, s])


def fitted(X, names=("p", "q", "r", "s"), dtypes=("float64", "object", "object", "object"),
           **kwargs):
    return tolvane.StringLabeler(col_names=list(names), col_dtypes=list(dtypes), **kwargs).fit(X, None)


def test_identity_and_stored_parameters():
    labeler = tolvane.StringLabeler()
    assert list(vars(labeler)) == ["drop_string_cols", "datetime_to_epoch", "name", "uid",
                                   "long_name", "col_names", "col_dtypes"]
    assert labeler.drop_string_cols is True and labeler.datetime_to_epoch is True
    assert labeler.name == "StringLabeler"
    assert labeler.uid.startswith("TA2-StringLabeler_") and labeler.long_name == labeler.uid
    assert tolvane.StringLabeler().uid != labeler.uid
    names = ["x"]
    assert tolvane.StringLabeler(False, 0, names, None).col_names is names


def test_four_columns_end_to_end():
    X = four_columns()
    labeler = fitted(X)
    assert labeler.col_count_ == 4
    assert labeler.string_feats_ == [1, 2, 3]
    assert labeler.string_datetime_feats_ == [2]
    assert labeler.string_categorical_feats_ == [1]
    assert labeler.label_maps_ == {1: {"b": 0, "a": 1}}
    out = labeler.transform(X)
    assert out.shape == (40, 3) and out.dtype == np.float64
    assert labeler.new_column_names_ == ["p", "q__catlist", "r__dt"]
    assert labeler.new_column_dtypes_ == ["float64", np.dtype(np.int16), np.dtype(np.int64)]
    np.testing.assert_array_equal(out[:, 0], X[:, 0].astype(float))
    np.testing.assert_array_equal(out[:, 1], [0, 1] * 20)
    expected = pd.to_datetime(pd.Series(X[:, 2])).astype("datetime64[ns]").astype(np.int64)
    np.testing.assert_array_equal(out[:, 2], expected.to_numpy().astype(float))
    assert out[0, 2] == 1577836800 * 10**9


def test_labels_in_first_appearance_order_and_unseen_values():
    X = np.array([["b"], ["a"], ["b"], ["a"]], dtype=object)
    labeler = fitted(X, ["c"], ["object"])
    assert labeler.label_maps_ == {0: {"b": 0, "a": 1}}
    out = labeler.transform(np.array([["b"], ["a"], ["c"]], dtype=object))
    assert out.tolist() == [[0], [1], [-1]]
    # The recorded dtype is int16; the values keep vectorize's integer type.
    assert labeler.new_column_dtypes_ == [np.dtype(np.int16)]
    assert out.dtype == np.int64


def test_text_column_with_missing_values_is_labelled(general_paths):
    nan = float("nan")
    X = np.array([["a"], [nan], ["b"], [nan], ["a"]] * 8, dtype=object)
    labeler = fitted(X, ["c"], ["object"], datetime_to_epoch=False)
    assert labeler.string_categorical_feats_ == [0]
    assert labeler.label_maps_[0] == {"a": 0, nan: 1, "b": 2}
    other_nan = float("nan")
    out = labeler.transform(np.array([["b"], [nan], [other_nan], [None]], dtype=object))
    assert out[:, 0].tolist() == [2, 1, -1, -1]


def test_categorical_test_counts_distinct_values_like_the_predicate():
    # 19 distinct values over 200 rows pass, over 190 rows they do not.
    for rows, expected in [(200, [0]), (190, [])]:
        X = np.array([[f"v{i % 19}"] for i in range(rows)], dtype=object)
        assert prandel.is_categorical(X[:, 0]) is (expected == [0])
        assert fitted(X, ["c"], ["object"]).string_categorical_feats_ == expected


def test_date_columns_with_two_values_become_epochs_while_detection_is_on():
    X = np.array([["2020-01-01"], ["2020-01-02"]] * 10, dtype=object)
    assert fitted(X, ["d"], ["object"]).string_datetime_feats_ == [0]
    for flag in (1, False, "yes"):
        labeler = fitted(X, ["d"], ["object"], datetime_to_epoch=flag)
        assert labeler.string_datetime_feats_ == []
        assert labeler.string_categorical_feats_ == [0]
        assert labeler.transform(X)[:2, 0].tolist() == [0, 1]


def test_date_detection_off_drops_non_categorical_dates():
    X = np.array([[f"2020-01-{d:02d}"] for d in range(1, 29)], dtype=object)
    labeler = fitted(X, ["d"], ["object"], datetime_to_epoch=1)
    assert labeler.string_feats_ == [0]
    out = labeler.transform(X)
    assert out.shape == (28, 0)
    assert labeler.new_column_names_ == [] and labeler.new_column_dtypes_ == []


@pytest.mark.parametrize("unit_text, epoch_text", [
    ("2020-01-01", "1970-01-01"),
    ("2020-01-01 00:00:00.000001", "1970-01-01 00:00:00.000000"),
    ("2020-01-01T00:00:00.000000001", "1970-01-01T00:00:00.000000000"),
])
def test_epochs_are_nanoseconds_whatever_the_parsed_unit(unit_text, epoch_text):
    column = np.array([unit_text, epoch_text], dtype=object)
    epochs = tolvane.StringLabeler().get_epochs_from_datetime(column)
    expected = pd.Timestamp(unit_text).as_unit("ns").value
    assert epochs.dtype == np.int64
    assert epochs.tolist() == [expected, 0]


def test_missing_date_becomes_nan():
    column = np.array(["2020-01-01 00:00:00", None, np.nan, "1970-01-01 00:00:01"], dtype=object)
    epochs = tolvane.StringLabeler().get_epochs_from_datetime(column)
    assert epochs.dtype == np.float64
    assert epochs[0] == 1577836800e9 and epochs[3] == 1e9
    assert np.isnan(epochs[1]) and np.isnan(epochs[2])


def test_kept_columns_keep_their_name_objects_and_converted_ones_get_text():
    X = np.array([[1, "x"], [2, "y"]] * 5, dtype=object)
    labeler = fitted(X, [3, 7], ["int64", np.dtype(object)], datetime_to_epoch=False)
    out = labeler.transform(X)
    assert labeler.new_column_names_ == [3, "7__catlist"]
    assert labeler.new_column_dtypes_[0] == "int64"
    assert out.dtype == np.int64
    assert out.tolist() == [[1, 0], [2, 1]] * 5


@pytest.mark.parametrize("dtype, is_text", [
    (np.dtype("O"), True),              # compares equal to "object"
    ("object", True),
    ("str", True),                      # pandas' string dtype by its names
    ("string", True),
    (pd.StringDtype("python"), True),
    (pd.StringDtype("python", na_value=np.nan), True),
    (object, False),                    # other names of the object type do not count
    ("O", False),
    (str, False),
    ("<U1", False),
    (np.dtype("U1"), False),
])
def test_object_and_pandas_string_dtypes_mark_string_columns(dtype, is_text):
    X = np.array([["1"], ["2"]] * 5, dtype=object)
    labeler = fitted(X, ["c"], [dtype])
    assert labeler.string_feats_ == ([0] if is_text else [])
    out = labeler.transform(X)
    if is_text:  # two distinct texts: a categorical column
        assert labeler.new_column_names_ == ["c__catlist"]
        np.testing.assert_array_equal(out[:, 0], [0, 1] * 5)
    else:
        assert labeler.new_column_names_ == ["c"]
        np.testing.assert_array_equal(out[:, 0], X[:, 0].astype(dtype))




def text_frame():
    """p float, q categorical text with a missing value, r date text, s
    distinct texts, built with pandas' current default for text."""
    rows = 40
    return pd.DataFrame({
        "p": np.arange(rows, dtype=float) / 2,
        "q": (["b", "a", None, "a"] * rows)[:rows],
        "r": (DATES * rows)[:rows],
        "s": [f"id{i}" for i in range(rows)],
    })


def fit_on_frame(frame):
    """Fitted on the frame's values with the frame's own dtypes, as a caller
    passes them."""
    labeler = tolvane.StringLabeler(col_names=list(frame.columns), col_dtypes=list(frame.dtypes))
    X = frame.to_numpy()
    return labeler.fit(X, None), labeler.transform(X)


@pytest.mark.filterwarnings("ignore:The 'future.infer_string' option is deprecated")
@pytest.mark.parametrize("storage, na_value", [
    pytest.param(None, None, id="pandas-default"),
    pytest.param("python", np.nan, id="str-python"),
    pytest.param("python", pd.NA, id="string-python"),
    pytest.param("pyarrow", np.nan, id="str-pyarrow", marks=NEEDS_PYARROW),
    pytest.param("pyarrow", pd.NA, id="string-pyarrow", marks=NEEDS_PYARROW),
])
def test_frame_dtypes_of_text_columns_mark_them_as_strings(storage, na_value):
    with pd.option_context("future.infer_string", False):
        objects = text_frame()
    assert list(objects.dtypes[1:]) == [object] * 3
    frame = text_frame()
    if storage is not None:
        frame = frame.astype({c: pd.StringDtype(storage, na_value=na_value) for c in "qrs"})
    assert all(isinstance(dtype, pd.StringDtype) for dtype in frame.dtypes[1:])
    expected_labeler, expected = fit_on_frame(objects)
    labeler, out = fit_on_frame(frame)
    assert labeler.string_feats_ == expected_labeler.string_feats_ == [1, 2, 3]
    assert labeler.string_categorical_feats_ == [1]
    assert labeler.string_datetime_feats_ == [2]
    assert labeler.new_column_names_ == ["p", "q__catlist", "r__dt"]
    np.testing.assert_array_equal(out, expected)


def test_refit_reuses_metadata_and_fit_arguments_take_precedence():
    X = four_columns()
    labeler = tolvane.StringLabeler()
    labeler.fit(X, None, col_names=list("pqrs"),
                col_dtypes=["float64", "object", "object", "object"])
    assert labeler.col_names == list("pqrs")
    labeler.fit(X[:, :4], None)
    assert labeler.string_feats_ == [1, 2, 3]
    labeler.fit(X, None, col_dtypes=["float64"] * 4)
    assert labeler.string_feats_ == [] and labeler.col_names == list("pqrs")


def test_errors():
    X = four_columns()
    labeler = fitted(X)
    with pytest.raises(ValueError) as info:
        labeler.transform(np.column_stack([X, X[:, :1]]))
    assert str(info.value) == "Input dimensions not the same as in fit (4) and predict (5)"
    assert labeler.new_column_names_ == [] and labeler.new_column_dtypes_ == []
    assert labeler.col_count_ == 4
    fresh = tolvane.StringLabeler()
    with pytest.raises(AttributeError):
        fresh.transform(X)
    assert fresh.new_column_names_ == []
    with pytest.raises(TypeError):
        tolvane.StringLabeler().fit(X, None)  # no dtypes
    with pytest.raises(TypeError):
        tolvane.StringLabeler(col_dtypes=["float64"] * 4).fit(X, None).transform(X)  # no names
    with pytest.raises(ValueError):  # "zz" cannot become a float
        labeler.transform(np.column_stack([np.array(["zz"] * 40, dtype=object), X[:, 1:]]))
    assert labeler.fit(X) is labeler  # y is optional


def test_unhashable_cells_raise_the_dict_error(general_paths):
    with pytest.raises(TypeError, match="unhashable"):
        tolvane.StringLabeler.get_label_map(np.array([["a"], [[1]]], dtype=object)[:, 0])
    column = np.empty(2, dtype=object)
    column[:] = [[1], "a"]
    with pytest.raises(TypeError, match="unhashable"):
        tolvane.StringLabeler.get_labels(column, {"a": 0})


def vectorized_labels(column, label_map):
    return np.vectorize(lambda x: label_map[x] if x in label_map else -1)(column)


@pytest.mark.parametrize("layout", ["contiguous", "strided", "reversed", "fortran slice"])
@pytest.mark.parametrize("values", [
    ["b", "a", "b", "c", None, 1, 1.0, True, "é", ("t",)],
    [float("nan"), "x", 2, 2.5, -0.0, 0],
    [f"s{i % 37}" for i in range(3000)],
])
def test_get_labels_matches_vectorize(values, layout, general_paths):
    base = np.empty(len(values), dtype=object)
    base[:] = values
    label_map = tolvane.StringLabeler.get_label_map(base[::2])
    if layout == "contiguous":
        column = base
    elif layout == "strided":
        column = np.repeat(base, 3)[::3]
    elif layout == "reversed":
        column = base[::-1]
    else:
        column = np.asfortranarray(np.column_stack([base, base]))[:, 1]
    got = tolvane.StringLabeler.get_labels(column, label_map)
    np.testing.assert_array_equal(got, vectorized_labels(column, label_map))
    assert got.dtype == np.int64


@pytest.mark.parametrize("column, label_map", [
    (np.array([1.0, 2.0, 3.0]), {1.0: 0, 2.0: 1}),  # numeric arrays take the reference path
    (np.array(["a", "b"], dtype=object), {"a": "first"}),  # labels that are not ints
    (np.array(["a", "b"], dtype=object), {"a": 2**70}),
])
def test_get_labels_reference_path(column, label_map, general_paths):
    np.testing.assert_array_equal(tolvane.StringLabeler.get_labels(column, label_map),
                                  vectorized_labels(column, label_map))


def test_get_labels_empty_column():
    out = tolvane.StringLabeler.get_labels(np.array([], dtype=object), {"a": 0})
    assert out.shape == (0,) and out.dtype == np.int64


def test_get_label_map_reads_any_iterable_and_keeps_identical_nan_once(general_paths):
    nan = float("nan")
    assert tolvane.StringLabeler.get_label_map(pd.Series(["x", "y", "x"])) == {"x": 0, "y": 1}
    assert tolvane.StringLabeler.get_label_map([nan, nan, "a"]) == {nan: 0, "a": 1}
    assert len(tolvane.StringLabeler.get_label_map([float("nan"), float("nan")])) == 2


def test_categorical_predicate_is_looked_up_at_call_time(monkeypatch):
    seen = []

    def recording(column):
        seen.append(column)
        return True

    monkeypatch.setattr(prandel, "is_categorical", recording)
    texts = np.array([f"id{i}" for i in range(50)], dtype=object)
    mixed = np.array(["a", None, "b", "a", "a"] * 10, dtype=object)
    X = np.column_stack([texts, mixed])
    labeler = fitted(X, ["t", "m"], ["object", "object"], datetime_to_epoch=False)
    assert labeler.string_categorical_feats_ == [0, 1]
    assert seen[0] is not texts and seen[0].tolist() == texts.tolist()  # the column as it is
    assert seen[1].tolist() == [0, 1, 2, 0, 0] * 10  # texts and missing values: their labels
    assert labeler.label_maps_ == {0: {f"id{i}": i for i in range(50)}, 1: {"a": 0, None: 1, "b": 2}}


class Text(str):
    """A str subclass: its hashing and comparing are its own."""


def joined_reference(labeler, X):
    """transform as the per-column pieces joined side by side give it."""
    pieces = []
    for position in range(X.shape[1]):
        if position in labeler.string_categorical_feats_:
            pieces.append(vectorized_labels(X[:, position], labeler.label_maps_[position]))
        elif position not in labeler.string_feats_:
            pieces.append(X[:, position].astype(labeler.col_dtypes_[position]))
    return np.concatenate([piece[:, None] for piece in pieces], axis=1)


def labels_beside_floats(rows=600):
    """f float, a b label columns of mixed plain values, s distinct texts, c labels."""
    rng = np.random.default_rng(5)
    choices = np.empty(8, dtype=object)
    choices[:] = ["red", "green", None, float("nan"), 3, 2.5, True, "blue"]
    X = np.empty((rows, 5), dtype=object)
    X[:, 0] = rng.normal(size=rows)
    X[:5, 0] = [float("nan"), float("inf"), -0.0, 0.0, -float("inf")]
    X[:, 1] = choices[rng.integers(0, 8, rows)]
    X[:, 2] = choices[rng.integers(0, 4, rows)]
    X[:, 3] = [f"id{i}" for i in range(rows)]
    X[:, 4] = choices[rng.integers(4, 8, rows)]
    return X


def edited(X, cells):
    X = X.copy()
    for (row, column), value in cells.items():
        X[row, column] = value
    return X


@pytest.mark.parametrize("change", [
    "same", "unseen labels", "text subclass in a label column", "int in the float column",
    "None in the float column", "text in the float column", "fortran", "strided",
])
def test_one_array_result_equals_the_joined_columns(change, general_paths):
    X = labels_beside_floats()
    labeler = fitted(X, names="fabsc", dtypes=[np.dtype("float64"), "object", "object",
                                                "object", "object"],
                     datetime_to_epoch=False)
    assert labeler.string_categorical_feats_ == [1, 2, 4]
    assert labeler.string_feats_ == [1, 2, 3, 4]
    new = {
        "same": X,
        "unseen labels": edited(X, {(0, 1): "purple", (1, 2): float("nan"), (2, 4): 7,
                                    (3, 1): Text("zz")}),
        "text subclass in a label column": edited(X, {(9, 2): Text("red")}),
        "int in the float column": edited(X, {(7, 0): 4}),
        "None in the float column": edited(X, {(7, 0): None}),
        "text in the float column": edited(X, {(7, 0): "1.5"}),
        "fortran": np.asfortranarray(X),
        "strided": np.repeat(X, 2, axis=0)[::2],
    }[change]
    got = labeler.transform(new)
    expected = joined_reference(labeler, new)
    assert got.dtype == np.float64 and got.shape == (len(X), 4) and got.flags.c_contiguous
    assert got.tobytes() == expected.tobytes()
    assert labeler.new_column_names_ == ["f", "a__catlist", "b__catlist", "c__catlist"]
    assert labeler.new_column_dtypes_ == [np.dtype("float64")] + [np.dtype("int16")] * 3
    if change == "unseen labels":
        assert list(got[:4, 1:].ravel()[[0, 4, 8, 9]]) == [-1.0, -1.0, -1.0, -1.0]


@pytest.mark.parametrize("float_dtype", [np.dtype("float64"), float, "float64", np.float64])
def test_label_columns_alone_stay_int64_and_dtype_spellings_agree(float_dtype, general_paths):
    X = labels_beside_floats(300)
    only_labels = fitted(X[:, [1, 2]], names="ab", dtypes=["object", "object"])
    got = only_labels.transform(X[:, [1, 2]])
    assert got.dtype == np.int64
    np.testing.assert_array_equal(got, joined_reference(only_labels, X[:, [1, 2]]))
    spelled = fitted(X, names="fabsc", dtypes=[float_dtype] + ["object"] * 4,
                     datetime_to_epoch=False)
    reference = fitted(X, names="fabsc", dtypes=[np.dtype("float64")] + ["object"] * 4,
                       datetime_to_epoch=False)
    assert spelled.transform(X).tobytes() == reference.transform(X).tobytes()


def test_one_array_result_keeps_overridden_lookups_and_odd_label_maps(general_paths):
    X = labels_beside_floats(200)

    class Shifted(tolvane.StringLabeler):
        @staticmethod
        def get_labels(column, label_map):
            return tolvane.StringLabeler.get_labels(column, label_map) + 10

    dtypes = [np.dtype("float64")] + ["object"] * 4
    shifted = Shifted(col_names=list("fabsc"), col_dtypes=dtypes, datetime_to_epoch=False).fit(X)
    plain = fitted(X, names="fabsc", dtypes=dtypes, datetime_to_epoch=False)
    np.testing.assert_array_equal(shifted.transform(X)[:, 1:], plain.transform(X)[:, 1:] + 10)
    # A label map whose labels are not ints is looked up as get_labels does.
    plain.label_maps_[2] = {key: 0.5 for key in plain.label_maps_[2]}
    got = plain.transform(X)
    assert got.tobytes() == joined_reference(plain, X).tobytes()
    assert set(got[:, 2]) <= {0.5, -1.0}


def test_one_array_result_without_label_maps_when_no_column_is_labelled(general_paths):
    """The general path reads label_maps_ only for a label column: without
    one, a labeler that lost it still answers, on either path."""
    X = labels_beside_floats(50)[:, [0, 3]]
    labeler = fitted(X, names="fs", dtypes=[np.dtype("float64"), "object"], datetime_to_epoch=False)
    assert labeler.string_categorical_feats_ == []
    del labeler.label_maps_
    assert labeler.transform(X).tobytes() == X[:, :1].astype(np.float64).tobytes()
