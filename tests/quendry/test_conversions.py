"""numpy_floatstr2float, numpy_boolean2float and convert_float32, checked
against a plain Python reading of the same steps over dtypes and layouts."""
import numpy as np
import pytest

from kestro_libs.utils import quendry
from support.general_paths import both_paths

general_paths = both_paths(quendry, autouse=True)

NAN = float("nan")
MARKERS = ["?", "", "-", np.nan]


def reference_floatstr2float(X, markers):
    """The steps of numpy_floatstr2float in Python: markers by `in`, then
    float(); values float() rejects with ValueError become NaN."""
    markers = [] if markers is None else markers
    out = []
    for v in X:
        if v in markers:
            out.append(NAN)
            continue
        try:
            out.append(float(v))
        except ValueError:
            out.append(NAN)
    return np.array(out, dtype=float)


TEXTS = ["1.5", " 2 ", "1e3", "-0.25", "+7", ".5", "5.", "inf", "-Infinity", "nan", "1_000",
         "1e999", "1e-400", "0x1A", "1,5", "abc", "", "?", "-", "e5", "1e", "1.2.3", "٣.٥",
         "\u00a012\u2003", "12\x00", "  ", "+-1", "nan(1)", "1.7976931348623157e308",
         "4.9406564584124654e-324", "0.1000000000000000055511151231257827"]
CELLS = TEXTS + [2, 3.25, np.nan, True, np.float64(1.5), np.int64(-4), np.str_("6.5"),
                 b"8.5", 10 ** 20, -0.0]


@pytest.mark.parametrize("markers", [None, MARKERS, ["abc", 2], ("?",), {"-", "?"}])
@pytest.mark.parametrize("layout", ["plain", "strided", "read-only"])
def test_floatstr2float_matches_python(markers, layout, capsys):
    X = np.array(CELLS * 2, dtype=object)
    if layout == "strided":
        X = X[::2]
    elif layout == "read-only":
        X.setflags(write=False)
    before = X.copy()
    Y = quendry.numpy_floatstr2float(X, markers)
    assert Y.dtype == np.float64 and Y.shape == X.shape
    np.testing.assert_array_equal(Y, reference_floatstr2float(X, markers))
    assert np.signbit(Y[CELLS.index(-0.0)]) if layout == "plain" else True
    assert all(a is b for a, b in zip(X, before))  # the cells themselves are untouched


# Texts at the edges of the native decimal readers: the separators \x1c-\x1f
# (not stripped by float() from an ASCII text), digit counts around 19,
# mantissas around 2**53, scales around 10**22, signed zeros.
EDGE_TEXTS = ["\x1c1.5", "1.5\x1f", "\x1d2", "\t3.5\n", "1234567890123456789",
              "12345678901234567890", "1.234567890123456789", "9007199254740992",
              "9007199254740993", "900719925474099.3", "1e22", "1e23", "1.5e-22", "15e-23",
              "-0", "-0.0", "+.0e5", "0e99999", "123.", ".000000000000000000001",
              "00000000000000000001.5", "1.e5", "1.5e+", "1.5e-x", "..5", "5..", "1e0001"]


def test_floatstr2float_edge_texts_match_python(capsys):
    X = np.array(EDGE_TEXTS, dtype=object)
    Y = quendry.numpy_floatstr2float(X, MARKERS)
    expected = reference_floatstr2float(EDGE_TEXTS, MARKERS)
    np.testing.assert_array_equal(Y, expected)
    assert np.signbit(Y).tolist() == np.signbit(expected).tolist()


def test_floatstr2float_prints_two_lines_per_unreadable_value(capsys):
    X = np.array(["1.5", "?", "abc", 2, np.nan], dtype=object)
    Y = quendry.numpy_floatstr2float(X, missing_values_reference_list=MARKERS)
    np.testing.assert_array_equal(Y, [1.5, NAN, NAN, 2.0, NAN])
    assert capsys.readouterr().out == (
        "could not convert string to float: 'abc'\nSetting value abc to NaN\n")
    assert X.tolist()[:3] == ["1.5", "?", "abc"]
    quendry.numpy_floatstr2float(np.array(["?"], dtype=object))  # no markers: '?' is unreadable
    assert capsys.readouterr().out == (
        "could not convert string to float: '?'\nSetting value ? to NaN\n")


@pytest.mark.parametrize("X", [
    np.array(["1.5", "2", "x"]),  # fixed-width unicode
    np.array(["1", "2", "?"], dtype="U1"),  # narrow: 'nan' would not fit
    np.array([b"1.5", b"?", b"2"]),
    np.array([1, 2, -1]),
    np.array([1.5, np.nan, -1.0], dtype=np.float32),
    np.array([True, False]),
    np.array([], dtype=object),
])
def test_floatstr2float_other_dtypes(X, capsys):
    for markers in (None, ["?", -1]):
        expected = reference_floatstr2float(X.tolist() if X.dtype.kind in "US" else list(X),
                                            markers)
        np.testing.assert_array_equal(quendry.numpy_floatstr2float(X, markers), expected)


def test_floatstr2float_errors():
    with pytest.raises(TypeError):
        quendry.numpy_floatstr2float(np.array(["1", None], dtype=object))
    # A marker list that names the None keeps it from float().
    np.testing.assert_array_equal(
        quendry.numpy_floatstr2float(np.array(["1", None], dtype=object), [None]), [1.0, NAN])
    with pytest.raises(AttributeError):
        quendry.numpy_floatstr2float(["1.5"])
    with pytest.raises(ValueError):
        quendry.numpy_floatstr2float(np.array([["1", "2"]], dtype=object))
    with pytest.raises(OverflowError):
        quendry.numpy_floatstr2float(np.array([10 ** 400], dtype=object))


def test_floatstr2float_large_column_of_texts():
    rng = np.random.default_rng(3)
    values = rng.normal(0, 1e6, 5000)
    X = np.array([repr(float(v)) for v in values] + ["?"] * 10, dtype=object)
    Y = quendry.numpy_floatstr2float(X, MARKERS)
    np.testing.assert_array_equal(Y[:5000], values)  # bit-exact round trip
    assert np.isnan(Y[5000:]).all()


@pytest.mark.parametrize("X", [
    np.array([True, False, True]),
    np.array([True, False, True, False])[::2],
    np.zeros(0, dtype=bool),
])
def test_boolean2float(X):
    before = X.copy()
    Y = quendry.numpy_boolean2float(X)
    assert Y.dtype == np.float64
    np.testing.assert_array_equal(Y, X.astype(float))
    np.testing.assert_array_equal(X, before)


def test_boolean2float_markers_and_other_dtypes():
    X = np.array([True, False, True])
    np.testing.assert_array_equal(quendry.numpy_boolean2float(X, [False]), [1.0, NAN, 1.0])
    np.testing.assert_array_equal(quendry.numpy_boolean2float(X, [1.0]), [NAN, 0.0, NAN])
    np.testing.assert_array_equal(quendry.numpy_boolean2float(X, MARKERS), [1.0, 0.0, 1.0])
    assert X.tolist() == [True, False, True]
    objects = np.array([True, False], dtype=object)
    assert quendry.numpy_boolean2float(objects, [False]) is objects
    with pytest.raises(AttributeError):
        quendry.numpy_boolean2float([True])


def test_convert_float32():
    X = np.array([0.1, 2.5])
    Y = quendry.convert_float32(X)
    assert Y.dtype == np.float32 and Y is not X
    np.testing.assert_array_equal(Y, X.astype(np.float32))
    for same in (np.zeros(2, np.float32), np.arange(3), np.array([True]),
                 np.array(["1"], dtype=object)):
        assert quendry.convert_float32(same) is same
    # A big-endian float64 is a float64: converted as in native order.
    big_endian = quendry.convert_float32(np.array([0.1, 2.5], dtype=">f8"))
    assert big_endian.dtype == np.float32 and big_endian.tobytes() == Y.tobytes()
    forced = quendry.convert_float32(np.arange(3), force_flag=1)
    assert forced.dtype == np.float32 and forced.tolist() == [0.0, 1.0, 2.0]
    assert quendry.convert_float32(np.array(["1.5"], dtype=object), True).tolist() == [1.5]
    with pytest.raises(ValueError):
        quendry.convert_float32(np.array(["x"], dtype=object), True)
    with pytest.raises(AttributeError):
        quendry.convert_float32([1.0])
