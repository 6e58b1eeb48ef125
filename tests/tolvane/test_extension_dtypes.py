"""StringLabeler and ImputerWrapper on frames with pandas' extension dtypes
give what they give for the same data in numpy dtypes; any spelling of a
dtype takes StringLabeler's one-array road."""
import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from support.extension_dtypes import (PARAMS, NEEDS_PYARROW, extension_frame, numpy_frame,
                                      outcome)
from support.general_paths import both_paths

general_paths = both_paths(tolvane)


def labelled(frame):
    """StringLabeler fitted on the frame's values with its own dtypes, and
    what it makes of those values."""
    labeler = tolvane.StringLabeler(col_names=list(frame.columns), col_dtypes=list(frame.dtypes))
    X = frame.to_numpy()
    out = labeler.fit(X, None).transform(X)
    return (labeler.string_feats_, labeler.string_datetime_feats_,
            labeler.string_categorical_feats_, labeler.new_column_names_, out)


def imputed(frame):
    return tolvane.ImputerWrapper().fit(frame, None).transform(frame)


def imputed_as_int64(frame):
    """The imputed frame with x cast as numpy casts floats to int64: what an
    integer column gives back when its numpy twin had to be float64 to hold
    its missing cell."""
    out = imputed(frame)
    return out.assign(x=out["x"].to_numpy().astype(np.int64))


@pytest.mark.parametrize("operation", [labelled, imputed])
@pytest.mark.parametrize("case", PARAMS)
def test_extension_columns_give_the_numpy_result(case, operation, general_paths):
    oracle = numpy_frame(case, case.cast if operation is labelled else None)
    integer_with_gap = case.numpy == "float64" and extension_frame(case)["x"].dtype.kind in "iu"
    if operation is imputed and integer_with_gap:
        expected = outcome(imputed_as_int64, oracle)
    else:
        expected = outcome(operation, oracle)
    if operation is imputed and case.numpy is object and "string" in case.name:
        assert expected is ValueError  # no mean of texts
    else:
        assert not isinstance(expected, type), expected
    assert outcome(operation, extension_frame(case)) == expected


class RecordingNumpy:
    """numpy as tolvane reads it, with the names read recorded."""

    def __init__(self):
        self.read = []

    def __getattr__(self, name):
        self.read.append(name)
        return getattr(np, name)


def float_spellings():
    spellings = ["float64", np.float64, np.dtype("float64"), float, pd.Float64Dtype(), "Float64"]
    try:
        import pyarrow as pa
    except ImportError:
        return spellings
    return spellings + [pd.ArrowDtype(pa.float64())]


def labels_beside_floats(rows=200):
    X = np.empty((rows, 2), dtype=object)
    X[:, 0] = np.linspace(-3.0, 3.0, rows)
    X[:3, 0] = [float("nan"), float("inf"), -0.0]
    X[:, 1] = np.array(["a", "b", "c", "d"], dtype=object)[np.arange(rows) % 4]
    return X


@pytest.mark.parametrize("spelling", float_spellings(), ids=repr)
def test_float64_spellings_take_the_one_array_road(monkeypatch, spelling):
    X = labels_beside_floats()

    def run(dtype):
        recorder = RecordingNumpy()
        monkeypatch.setattr(tolvane, "np", recorder)
        labeler = tolvane.StringLabeler(col_names=["f", "s"], col_dtypes=[dtype, "object"])
        out = labeler.fit(X, None).transform(X)
        monkeypatch.undo()
        return out, "concatenate" in recorder.read, labeler

    expected, joined, _ = run(np.dtype("float64"))
    assert not joined
    out, joined, labeler = run(spelling)
    assert not joined
    assert out.tobytes() == expected.tobytes() and out.dtype == np.float64
    assert labeler.new_column_dtypes_ == [spelling, np.dtype("int16")]  # as given
    # The road is visible: a float32 column is joined piece by piece.
    assert run("float32")[1]


@pytest.mark.parametrize("dtype, cells, expected", [
    ("Int64", [1, pd.NA, 3], np.array([1.0, np.nan, 3.0])),
    ("Int64", [1, 2, 3], np.array([1, 2, 3])),
    ("Float64", [1.5, pd.NA, -0.0], np.array([1.5, np.nan, -0.0])),
    ("boolean", [True, pd.NA, False], np.array([1.0, np.nan, 0.0])),
    ("UInt8", [255, 0, 1], np.array([255, 0, 1], dtype=np.uint8)),
    (pd.CategoricalDtype([10, 20]), [20, np.nan, 10], np.array([20.0, np.nan, 10.0])),
    ("category", [2, np.nan, 1], np.array([2.0, np.nan, 1.0])),
    pytest.param("int32[pyarrow]", [7, pd.NA, -7], np.array([7.0, np.nan, -7.0]),
                 marks=NEEDS_PYARROW),
    pytest.param("bool[pyarrow]", [True, False, True], np.array([True, False, True]),
                 marks=NEEDS_PYARROW),
])
def test_extension_columns_are_cast_through_their_numpy_counterpart(dtype, cells, expected,
                                                                   general_paths):
    X = np.empty((3, 1), dtype=object)
    X[:, 0] = cells
    labeler = tolvane.StringLabeler(col_names=["c"], col_dtypes=[dtype]).fit(X, None)
    assert labeler.string_feats_ == []
    out = labeler.transform(X)[:, 0]
    assert pd.Series(out).equals(pd.Series(expected))  # dtype, values, NaN where missing
    if out.dtype == np.float64:
        assert np.signbit(out).tolist() == np.signbit(expected).tolist()


def test_unknown_dtype_names_raise_numpys_error():
    X = np.array([[1.0], [2.0]], dtype=object)
    labeler = tolvane.StringLabeler(col_names=["c"], col_dtypes=["no such dtype"]).fit(X, None)
    with pytest.raises(TypeError, match="data type 'no such dtype' not understood"):
        labeler.transform(X)


@pytest.mark.parametrize("fit_dtype, fit_cells, keeps_fit_dtype, filled", [
    # The imputed mean is converted as numpy's cast converts it, and a
    # nullable or Arrow column keeps its own dtype...
    ("Int64", [1, 2, None, 2], True, 1),
    ("int64", [1, 2, 2, 2], True, 1),
    ("bool", [True, False, False, False], True, True),
    ("boolean", [True, False, None, False], True, True),
    pytest.param("int16[pyarrow]", [1, 2, None, 2], True, 1, marks=NEEDS_PYARROW),
    pytest.param("bool[pyarrow]", [True, False, None, False], True, True, marks=NEEDS_PYARROW),
    ("Int64", [1, 2, None, 3], True, 2),
    ("int64", [1, 2, 3, 2], True, 2),
    ("UInt16", [4, 2, None, 6], True, 4),
    ("Float64", [1.5, None, 2.0, 2.5], True, 2.0),
    ("float32", [1.0, 2.0, None, 3.0], True, 2.0),
    # a narrower float holds the mean at its own precision
    ("float32", [1.0, 2.0, None, 2.0], True, 5 / 3),
    # ...but a category holds only its categories: another mean keeps the float.
    ("category", [1, 2, None, 2], False, 5 / 3),
    ("category", [1, 2, None, 3], True, 2),
])
def test_imputed_values_are_cast_back_to_the_fit_dtype(fit_dtype, fit_cells, keeps_fit_dtype,
                                                       filled):
    fit_frame = pd.DataFrame({"n": pd.array(fit_cells, dtype=fit_dtype),
                              "f": [1.0, 2.0, np.nan, 4.0]})
    wrapper = tolvane.ImputerWrapper().fit(fit_frame, None)
    out = wrapper.transform(pd.DataFrame({"n": [np.nan, 1.0], "f": [0.5, np.nan]}))
    expected_dtype = fit_frame["n"].dtype if keeps_fit_dtype else np.dtype("float64")
    assert out.dtypes.tolist() == [expected_dtype, np.dtype("float64")]
    assert out["n"].tolist() == pytest.approx([filled, 1.0])
    assert out["f"].tolist() == pytest.approx([0.5, 7 / 3])


@pytest.mark.parametrize("fit_dtype, value, keeps_fit_dtype", [
    ("uint8", 255.0, True),
    ("uint8", 256.0, False),
    ("uint8", -1.0, False),
    ("int8", -128.0, True),
    ("int8", -129.0, False),
    ("Int8", 128.0, False),
    ("int64", 2.0**63, False),
    ("int64", -(2.0**63), True),
    ("uint64", 2.0**64, False),
    # a narrower float rounds to its own precision but never overflows
    ("float16", 65504.0, True),
    ("float16", 65519.0, True),
    ("float16", 65520.0, False),
    ("float16", 1 + 2.0**-11, True),
    ("float32", 1 + 2.0**-24, True),
    ("float32", 2.0**-150, True),
    ("float32", 3.4028234663852886e38, True),
    ("float32", 3.4028234663852886e38 + 2.0**103, False),
])
def test_values_outside_the_fit_dtype_keep_the_float(fit_dtype, value, keeps_fit_dtype):
    fit_frame = pd.DataFrame({"n": pd.array([1, 2, 3], dtype=fit_dtype)})
    wrapper = tolvane.ImputerWrapper().fit(fit_frame, None)
    out = wrapper.transform(pd.DataFrame({"n": [np.nan, value]}))
    expected_dtype = fit_frame["n"].dtype if keeps_fit_dtype else np.dtype("float64")
    assert out["n"].dtype == expected_dtype
    assert out["n"].tolist() == [2, np.array(value, dtype=expected_dtype).item()]
