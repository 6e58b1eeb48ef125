"""Tables read by current pandas hand out pd.NA (string, nullable and Arrow
columns) or NaT for a missing cell: the steps treat those cells as NaN, and
the preprocessing pipeline gives the same matrix whatever the read."""
import io
import pathlib
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
from sklearn.impute import SimpleImputer

from kestro_libs.transformers import exportable as ex
from support.quickstart_union import preprocessing
from support.missing_cells import MISSING_SCALARS, assert_same_outcome, cells, outcome

NAN = float("nan")
MARKERS = ex.global_missing_values_reference_list
RAW_MIXED = pathlib.Path(__file__).resolve().parents[2] / "examples" / "data" / "raw_mixed.csv"


def run(raw):
    before = raw.copy()
    result = preprocessing(raw).fit_transform(raw)
    assert all(a is b for a, b in zip(raw.ravel(), before.ravel())), "the input was written"
    return result


SMALL = "city,price\nBoston,1.5\n,2.25\nParis,\nBoston,4\n"
READS = {
    "object": lambda text: pd.read_csv(text, dtype=object),
    "str": lambda text: pd.read_csv(text, dtype="str"),
    "string[python]": lambda text: pd.read_csv(text, dtype="string[python]"),
    "string[pyarrow]": lambda text: pd.read_csv(text, dtype="string[pyarrow]"),
    "ArrowDtype string": lambda text: pd.read_csv(text, dtype=pd.ArrowDtype(pa.string())),
    "convert_dtypes": lambda text: pd.read_csv(text, dtype=object).convert_dtypes(),
    "pyarrow backend": lambda text: pd.read_csv(text, dtype_backend="pyarrow"),
}


@pytest.mark.parametrize("read", READS.values(), ids=READS.keys())
def test_every_read_of_a_table_gives_the_same_matrix(read):
    raw = read(io.StringIO(SMALL)).to_numpy()
    # Cities: Boston 0, Paris 1, the missing one the most frequent (Boston);
    # the missing price is the median of 1.5, 2.25 and 4.
    expected = np.array([[0, 1.5], [0, 2.25], [1, 2.25], [0, 4]], dtype=np.float32)
    result = run(raw)
    assert result.dtype == np.float32
    np.testing.assert_array_equal(result, expected)


STRING_DTYPES = {
    "object": object,
    "str": "str",
    "string[python]": "string[python]",
    "string[pyarrow]": "string[pyarrow]",
    "ArrowDtype string": pd.ArrowDtype(pa.string()),
}


def read_raw_mixed(dtype):
    return pd.read_csv(RAW_MIXED, dtype=dtype, keep_default_na=False, na_values=["NA"])


@pytest.mark.parametrize("dtype", STRING_DTYPES.values(), ids=STRING_DTYPES.keys())
def test_the_example_data_read_as_any_text_dtype_gives_the_example_matrix(dtype):
    expected = run(read_raw_mixed(str).to_numpy(dtype=object))
    np.testing.assert_array_equal(run(read_raw_mixed(dtype).to_numpy(dtype=object)), expected)


def column(values, missing):
    return cells(*values, missing=missing)[:, None]


# (step, the column it is given, None marking the missing cell)
STEPS = {
    "FloatStr2Float": (lambda X: ex.FloatStr2Float(["float_str"]).fit_transform(X),
                       ("1.5", None, " 2 ", "?")),
    "NumImputer median": (lambda X: ex.NumImputer("median", np.nan).fit_transform(X),
                          (1.0, None, 4.0, 2.0)),
    "NumImputer all missing": (lambda X: ex.NumImputer("mean", np.nan).fit_transform(
                                   np.column_stack([X, np.ones(len(X))])), (None, None)),
    "NumImputer marker -1": (lambda X: ex.NumImputer("mean", -1).fit_transform(X),
                             (1.0, None, -1, 3.0)),
    "OptStandardScaler": (lambda X: ex.OptStandardScaler().fit_transform(X), (1.0, None, 4.0, 2.0)),
    "OptStandardScaler fitted, then new rows": (
        lambda X: ex.OptStandardScaler().fit(X).transform(X[::-1]), (1.0, None, 4.0)),
    "OptStandardScaler without centring": (
        lambda X: ex.OptStandardScaler(num_scaler_with_mean=False).fit_transform(X), (None, 2.0, 6.0)),
    "CatImputer": (lambda X: ex.CatImputer("most_frequent", np.nan).fit_transform(X),
                   ("a", None, "b", "a")),
    "CatImputer constant": (lambda X: ex.CatImputer("constant", np.nan).fit_transform(X),
                            ("a", None, "b")),
    "CatEncoder ordinal": (lambda X: ex.CatEncoder("ordinal", "auto", np.float64, "error").fit_transform(X),
                           ("b", None, "a", "b")),
    "CatEncoder one-hot": (lambda X: ex.CatEncoder("onehot-dense", "auto", np.float64,
                                                   "ignore").fit_transform(X),
                           ("b", None, "a")),
    "CatEncoder fitted, then new rows": (
        lambda X: ex.CatEncoder("ordinal", "auto", np.float64, "error").fit(X).transform(X[::-1]),
        ("b", None, "a")),
    "NumpyReplaceMissingValues": (lambda X: ex.NumpyReplaceMissingValues(MARKERS).fit_transform(X),
                                  ("a", None, "?", 1.5)),
    "NumpyReplaceUnknownValues": (lambda X: ex.NumpyReplaceUnknownValues().fit(X[:2]).transform(X),
                                  ("a", None, "b")),
    "is_all_missing NaN": (lambda X: ex.is_all_missing(X[:, 0], np.nan), (None, None)),
    "is_all_missing NaN and -1": (lambda X: ex.is_all_missing(X[:, 0], [np.nan, -1]), (-1, None)),
    "is_all_missing -1": (lambda X: ex.is_all_missing(X[:, 0], -1), (-1, None)),
    "is_all_missing of a list": (lambda X: ex.is_all_missing(list(X[:, 0]), np.nan), (None, None)),
}


@pytest.mark.parametrize("missing", MISSING_SCALARS.values(), ids=MISSING_SCALARS.keys())
@pytest.mark.parametrize("step, values", STEPS.values(), ids=STEPS.keys())
def test_a_missing_scalar_is_a_nan_cell(step, values, missing):
    X = column(values, missing)
    before = X.copy()
    assert_same_outcome(outcome(step, X), outcome(step, column(values, NAN)))
    assert all(a is b for a, b in zip(X.ravel(), before.ravel())), "the input was written"


def test_a_read_only_input_with_missing_scalars_is_read_not_written():
    X = np.array([["a", 1.0], [pd.NA, pd.NA], ["b", 3.0], ["a", pd.NaT]], dtype=object)
    X.flags.writeable = False
    np.testing.assert_array_equal(ex.CatImputer("most_frequent", np.nan).fit_transform(X[:, :1]),
                                  [["a"], ["a"], ["b"], ["a"]])
    np.testing.assert_array_equal(ex.NumImputer("mean", np.nan).fit_transform(X[:, 1:]),
                                  [[1.0], [2.0], [3.0], [2.0]])
    assert X[1, 0] is pd.NA and X[3, 1] is pd.NaT


def test_pd_na_as_the_marker_of_a_numeric_imputer_is_the_nan_marker():
    X = np.array([[1.0, pd.NA], [pd.NA, pd.NA], [3.0, pd.NA]], dtype=object)
    imputer = ex.NumImputer("mean", pd.NA).fit(X)
    assert imputer.bad_columns == [1]
    np.testing.assert_array_equal(imputer.transform(X), [[1, 0], [2, 0], [3, 0]])
    assert bool(ex.is_all_missing(X[:, 1], [pd.NA, -1]))


# --- DataFrames handed to scikit-learn -----------------------------------------------
#
# The steps that hand a DataFrame to a scikit-learn estimator hand it with NaN
# where a column holds pd.NA: a frame of pd.NA cells answers as the same frame
# read with NaN, whose column of numbers or booleans is float64 (as
# scikit-learn reads a nullable one) and whose column of texts holds objects.

TEXTS = ("b", None, "a", "b")
TEXTS_FULL = ("p", "q", "p", "q")
NUMBERS = (1.5, None, 3.0, 1.5)
NUMBERS_FULL = (1.0, 2.0, 4.0, 8.0)
INTEGERS = (1, None, 3, 1)
BOOLEANS = (True, None, False, True)

# (frame id, its columns: (dtype, dtype of the same column read with NaN, cells))
FRAMES = {
    "str": [("str", object, TEXTS), ("str", object, TEXTS_FULL)],
    "string": [("string", object, TEXTS), ("string", object, TEXTS_FULL)],
    "string[pyarrow]": [("string[pyarrow]", object, TEXTS), ("string", object, TEXTS_FULL)],
    "Arrow string": [(pd.ArrowDtype(pa.string()), object, TEXTS),
                     (pd.ArrowDtype(pa.string()), object, TEXTS_FULL)],
    "object with pd.NA": [(object, object, TEXTS), (object, object, TEXTS_FULL)],
    "Int64": [("Int64", "float64", INTEGERS), ("Int64", "int64", (1, 2, 3, 4))],
    "Float64": [("Float64", "float64", NUMBERS), ("Float64", "float64", NUMBERS_FULL)],
    "double[pyarrow]": [("double[pyarrow]", "float64", NUMBERS), ("float64", "float64", NUMBERS_FULL)],
    "boolean": [("boolean", "float64", BOOLEANS), ("boolean", "bool", (True, False, False, True))],
    "string and Int64": [("string", object, TEXTS), ("Int64", "float64", INTEGERS)],
    "Float64 and str": [("Float64", "float64", NUMBERS), ("str", object, TEXTS_FULL)],
}


def frame(columns, missing):
    """The frame of `columns`, the missing cells pd.NA in the columns' own
    dtypes, or NaN in the dtypes of the frame read with NaN."""
    return pd.DataFrame({
        f"c{j}": pd.Series([missing if cell is None else cell for cell in cells],
                           dtype=dtype if missing is pd.NA else nan_dtype)
        for j, (dtype, nan_dtype, cells) in enumerate(columns)})


FRAME_STEPS = {
    "OptStandardScaler": lambda X: ex.OptStandardScaler().fit_transform(X),
    "OptStandardScaler fitted, then new rows":
        lambda X: ex.OptStandardScaler().fit(X).transform(X.iloc[::-1]),
    "CatImputer": lambda X: ex.CatImputer("most_frequent", np.nan).fit_transform(X),
    "CatImputer constant": lambda X: ex.CatImputer("constant", np.nan).fit_transform(X),
    "CatEncoder ordinal": lambda X: ex.CatEncoder("ordinal", "auto", np.float64, "error").fit_transform(X),
    "CatEncoder one-hot": lambda X: ex.CatEncoder("onehot-dense", "auto", np.float64,
                                                  "ignore").fit_transform(X),
    "CatEncoder fitted, then new rows":
        lambda X: ex.CatEncoder("ordinal", "auto", np.float64, "error").fit(X).transform(X.iloc[::-1]),
    "NumImputer constant": lambda X: ex.NumImputer("constant", np.nan).fit_transform(X),
}


@pytest.mark.parametrize("columns", FRAMES.values(), ids=FRAMES.keys())
@pytest.mark.parametrize("step", FRAME_STEPS.values(), ids=FRAME_STEPS.keys())
def test_a_frame_with_pd_na_answers_as_the_frame_with_nan(step, columns):
    X = frame(columns, pd.NA)
    before = X.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)  # feature names kept from fit to transform
        assert_same_outcome(outcome(step, X), outcome(step, frame(columns, NAN)))
    pd.testing.assert_frame_equal(X, before)
    assert X.dtypes.tolist() == before.dtypes.tolist()


class RecordingImputer(SimpleImputer):
    """scikit-learn's imputer, keeping each X its fit is handed."""
    handed = []

    def fit(self, X, y=None):
        RecordingImputer.handed.append(X)
        return super().fit(X, y)


def test_the_estimator_gets_the_frame_itself_or_a_copy_with_its_names(monkeypatch):
    monkeypatch.setattr(ex, "SimpleImputer", RecordingImputer)
    monkeypatch.setattr(RecordingImputer, "handed", [])
    full = pd.DataFrame({"c0": pd.Series(TEXTS_FULL, dtype="string"),
                         "c1": pd.Series([1, 2, 3, 4], dtype="Int64")})
    gaps = frame(FRAMES["string and Int64"], pd.NA).set_axis([10, 11, 12, 13])
    step = ex.CatImputer("most_frequent", np.nan)
    step.fit(full)
    step.fit(gaps)
    handed_full, handed_gaps = RecordingImputer.handed
    assert handed_full is full  # nothing missing: the frame as given
    assert list(handed_gaps.columns) == ["c0", "c1"] and list(handed_gaps.index) == [10, 11, 12, 13]
    assert handed_gaps.dtypes.tolist() == [object, np.float64]
    assert handed_gaps.iloc[1].isna().all() and gaps.iloc[1].tolist() == [pd.NA, pd.NA]
    assert list(step.imputer.feature_names_in_) == ["c0", "c1"]


def test_a_missing_scalar_in_an_object_column_of_a_frame_is_nan():
    X = pd.DataFrame({"t": pd.Series(["a", pd.NaT, "b", "a"], dtype=object),
                      "n": pd.Series([1.0, pd.NA, 3.0, np.datetime64("NaT")], dtype=object)})
    np.testing.assert_array_equal(ex.CatImputer("most_frequent", np.nan).fit_transform(X),
                                  np.array([["a", 1.0], ["a", 1.0], ["b", 3.0], ["a", 1.0]], dtype=object))
    np.testing.assert_allclose(ex.OptStandardScaler().fit_transform(X[["n"]]),
                               [[-1.0], [np.nan], [1.0], [np.nan]])
    assert X.iloc[1, 0] is pd.NaT and X.iloc[1, 1] is pd.NA
