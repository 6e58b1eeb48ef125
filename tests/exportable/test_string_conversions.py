"""CompressStrings and FloatStr2Float: the columns each rewrites, against
quendry's column functions applied by hand, over dtypes and layouts; the
caller's array untouched; switch, defaults and errors."""
import hashlib

import numpy as np
import pytest

from kestro_libs.transformers import exportable as ex
from kestro_libs.utils import quendry

NAN = float("nan")
MARKERS = ["?", "", "-", NAN]


def md5(text):
    return int(hashlib.md5(text.encode("utf-8")).hexdigest(), 16)


def reference_compress(X, compress_type, dtypes_list, misslist_list):
    Y = X.copy() if compress_type == "string" or X.dtype.kind not in "SUV" else X.astype(object)
    for j in range(X.shape[1]):
        if dtypes_list[j] == "char_str":
            column = Y[:, j].copy()
            Y[:, j] = quendry.compress_str_column(column, misslist_list[j], compress_type)
    return Y


def same(a, b):
    assert a.shape == b.shape and a.dtype == b.dtype
    for x, y in zip(a.ravel().tolist(), b.ravel().tolist()):
        assert (x == y and type(x) is type(y)) or (x != x and y != y), (x, y)


# --- CompressStrings --------------------------------------------------------

def raw():
    return np.array([["a b", 1], ["xyz", 2], ["?", 3], [1.5, 4]], dtype=object)


def test_whitespace_mode_example():
    X = raw()
    step = ex.CompressStrings("string", ["char_str", "int_num"], [MARKERS, []])
    Y = step.transform(X)
    assert Y is not X and Y.dtype == object
    assert Y[:, 0].tolist() == ["ab", "xyz", "?", "1.5"] and Y[:, 1].tolist() == [1, 2, 3, 4]
    assert X[0, 0] == "a b" and X[3, 0] == 1.5


@pytest.mark.parametrize("compress_type", ["hash", None, "md5", 0])
def test_hash_mode_example(compress_type):
    X = raw()
    Y = ex.CompressStrings(compress_type, ["char_str", "int_num"], [MARKERS, []]).transform(X)
    assert Y[:, 0].tolist()[:2] == [md5("a b"), md5("xyz")] and Y[3, 0] == md5("1.5")
    assert np.isnan(Y[2, 0]) and Y[:, 1].tolist() == [1, 2, 3, 4]
    assert X[0, 0] == "a b"


@pytest.mark.parametrize("mode", ["string", "hash"])
def test_null_entries(mode):
    X = np.array([[None], [NAN], ["a b"]], dtype=object)
    Y = ex.CompressStrings(mode, ["char_str"], [["?"]]).transform(X)
    if mode == "string":
        assert Y[0, 0] is None and np.isnan(Y[1, 0]) and Y[2, 0] == "ab"
    else:
        assert np.isnan(Y[0, 0]) and np.isnan(Y[1, 0]) and Y[2, 0] == md5("a b")


TABLES = {
    "object": np.array([["a b", " x ", "p"], ["?", "c-d", "q r"], [NAN, "e f", "s"]], dtype=object),
    "unicode": np.array([["a b", " x ", "p"], ["?", "c-d", "q r"], ["", "e f", "s"]]),
    "bytes": np.array([[b"a b", b" x ", b"p"], [b"?", b"c-d", b"q r"], [b"", b"e f", b"s"]]),
    "float": np.array([[1.5, 2.0, 3.0], [NAN, 1.0, 0.0], [7.0, 8.0, 9.0]]),
}


@pytest.mark.parametrize("table", TABLES)
@pytest.mark.parametrize("mode", ["string", "hash"])
@pytest.mark.parametrize("order", ["C", "F", "strided"])
def test_compress_matches_column_function(table, mode, order):
    X = TABLES[table]
    if order == "F":
        X = np.asfortranarray(X)
    elif order == "strided":
        X = np.repeat(X, 2, axis=1)[:, ::2]
    before = X.copy()
    labels = ["char_str", "int_num", "char_str"]
    misslists = [MARKERS, [], ["s", "?"]]
    Y = ex.CompressStrings(mode, labels, misslists).transform(X)
    same(Y, reference_compress(X, mode, labels, misslists))
    same(X, before)


def test_hash_of_fixed_width_texts_is_never_cut_short():
    X = np.array([["ab", "c"], ["d", "e"]])
    Y = ex.CompressStrings("hash", ["char_str", "other"], [[], []]).transform(X)
    assert Y.dtype == object
    assert Y[:, 0].tolist() == [md5("ab"), md5("d")] and Y[:, 1].tolist() == ["c", "e"]
    Y = ex.CompressStrings("string", ["char_str", "other"], [[], []]).transform(X)
    assert Y.dtype == X.dtype


def test_float_column_labelled_char_str_is_unchanged():
    X = np.array([[1.5, 2.0]])
    for mode in ("string", "hash"):
        Y = ex.CompressStrings(mode, ["char_str", "char_str"], [[], []]).transform(X)
        assert Y is not X and Y.dtype == X.dtype
        np.testing.assert_array_equal(Y, X)


def test_defaults_and_index_errors():
    step = ex.CompressStrings()
    assert step.compress_type == "string" and step.dtypes_list == [] and step.misslist_list == []
    assert step.missing_values_reference_list is ex.global_missing_values_reference_list
    assert step.dtypes_list is not ex.CompressStrings().dtypes_list
    X = raw()
    with pytest.raises(IndexError):
        step.transform(X)
    assert ex.CompressStrings(activate_flag=False).transform(X) is X
    empty = np.empty((3, 0), dtype=object)
    Y = step.transform(empty)
    assert Y is not empty and Y.shape == (3, 0)
    with pytest.raises(IndexError):
        ex.CompressStrings("string", ["char_str", "int_num"], [MARKERS]).transform(X)
    assert X[0, 0] == "a b"


def test_none_marker_list_and_none_labels_after_construction():
    X = raw()
    with pytest.raises(TypeError):
        ex.CompressStrings("string", ["char_str", "int_num"], [None, []]).transform(X)
    step = ex.CompressStrings()
    step.set_params(dtypes_list=None)
    with pytest.raises(TypeError):
        step.transform(X)


def test_compress_fit_touches_nothing():
    step = ex.CompressStrings()
    assert step.fit(None) is step
    with pytest.raises(AssertionError):
        step.transform(np.array(["a"]))


# --- FloatStr2Float ---------------------------------------------------------

def test_float_example(capsys):
    X = np.array([["1.5", "a"], ["?", "b"], ["abc", "c"]], dtype=object)
    step = ex.FloatStr2Float(["float_str", "char_str"])
    assert step.missing_values_reference_list is ex.global_missing_values_reference_list
    Y = step.transform(X)
    assert Y.dtype == object and Y.shape == (3, 2)
    assert Y[0, 0] == 1.5 and np.isnan(Y[1, 0]) and np.isnan(Y[2, 0])
    assert all(type(v) is float for v in Y[:, 0])
    assert Y[:, 1].tolist() == ["a", "b", "c"]
    out = capsys.readouterr().out.split("\n")
    assert out == ["could not convert string to float: 'abc'", "Setting value abc to NaN", ""]
    assert X[0, 0] == "1.5" and X[1, 0] == "?"


def test_float_texts_that_parse_print_nothing(capsys):
    X = np.array([["nan"], [" 2 "], ["1e3"], [3]], dtype=object)
    Y = ex.FloatStr2Float(["float_str"]).transform(X)
    assert np.isnan(Y[0, 0]) and Y[1:, 0].tolist() == [2.0, 1000.0, 3.0]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("order", ["C", "F", "strided"])
@pytest.mark.parametrize("dtype", [object, "U5", np.float64])
def test_float_matches_column_function(order, dtype):
    X = np.array([["1.5", "x", "-"], ["2", "y", "3.25"], ["?", "z", "1e-3"]]).astype(dtype) \
        if dtype is not np.float64 else np.array([[1.5, 2.0, NAN], [0.0, 1.0, 2.0], [3.0, 4.0, 5.0]])
    if order == "F":
        X = np.asfortranarray(X)
    elif order == "strided":
        X = np.repeat(X, 2, axis=1)[:, ::2]
    labels = ["float_str", "char_str", "float_str"]
    Y = ex.FloatStr2Float(labels).transform(X)
    assert Y.dtype == object
    for k, label in enumerate(labels):
        if label == "float_str":
            expected = quendry.numpy_floatstr2float(X[:, k], ex.global_missing_values_reference_list)
        else:
            expected = X[:, k].copy()
        same(Y[:, k], expected.astype(object))


def test_float_labels_shorter_and_longer_than_the_matrix():
    X = np.array([["1", "a"], ["2", "b"]], dtype=object)
    Y = ex.FloatStr2Float(["float_str"]).transform(X)
    assert Y[:, 1].tolist() == [None, None] and Y[:, 0].tolist() == [1.0, 2.0]
    with pytest.raises(IndexError):
        ex.FloatStr2Float(["float_str"] * 3).transform(X)
    with pytest.raises(TypeError):
        ex.FloatStr2Float(None).transform(X)


def test_float_none_entry(capsys):
    X = np.array([[None], ["1"]], dtype=object)
    with pytest.raises(TypeError):
        ex.FloatStr2Float(["float_str"]).transform(X)
    Y = ex.FloatStr2Float(["float_str"], [None]).transform(X)
    assert np.isnan(Y[0, 0]) and Y[1, 0] == 1.0
    step = ex.FloatStr2Float(["float_str"])
    step.set_params(missing_values_reference_list=None)
    assert step.missing_values_reference_list is None
    capsys.readouterr()
    assert np.isnan(step.transform(np.array([["?"]], dtype=object))[0, 0])
    assert capsys.readouterr().out.split("\n")[1] == "Setting value ? to NaN"


def test_float_switch_fit_and_checks():
    X = np.array([["1"]], dtype=object)
    step = ex.FloatStr2Float(["float_str"], activate_flag=False)
    assert step.fit(X) is step and step.transform(X) is X
    with pytest.raises(AttributeError):
        step.fit(None)
    with pytest.raises(AssertionError):
        step.fit(np.array(["1"]))
    with pytest.raises(AssertionError):
        step.transform(np.array(["1"]))


@pytest.mark.parametrize("make, name, fit_check", [
    (lambda: ex.CompressStrings("string", ["char_str"], [[]]), "CompressStrings", False),
    (lambda: ex.FloatStr2Float(["float_str"]), "FloatStr2Float", True),
])
def test_trace_lines(trace, make, name, fit_check):
    X = np.array([["1"], ["2"]], dtype=object)
    step = make()
    step.fit(X)
    step.transform(X)
    assert trace() == [f"{name}: Starting fit(2x1)", f"{name}: Ending fit(2x1)",
                       f"{name}: Starting transform(2x1)", f"{name}: Ending transform(2x1)", ""]
