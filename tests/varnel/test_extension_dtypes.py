"""The engine on frames with pandas' extension dtypes, or with numpy columns
stored in the other byte order: PreprocessDF, the catalogue's unary transforms
fitted on the frame's own dtypes and MakeDFReady (and, on a matrix in the
other byte order, the catalogue's keyed transforms) give what they give for
the same data in numpy dtypes in this machine's order."""
import numpy as np
import pytest

from kestro_libs.taviron.transforms import varnel
from support.extension_dtypes import (CASES, PARAMS, ROWS, Case, extension_frame, numpy_frame,
                                      outcome, with_gap)
from support.tgraph import RecordingGraph


def other_byte_order(numpy, cells):
    """x in the numpy dtype `numpy` stored in the other byte order (">f8" on a
    little-endian machine), beside the same cells in `numpy` itself."""
    swapped = np.dtype(numpy).newbyteorder()
    return Case(str(swapped), cells, lambda: swapped, numpy)


# Distinct positive numbers, so that "log" (is_positive, is_not_categorical)
# takes x as it takes the native column.
INTEGERS = [(k * 7) % ROWS + 1 for k in range(ROWS)]
BYTE_ORDER_PARAMS = [
    other_byte_order("float64", with_gap((k * 0.75 + 0.5 for k in range(ROWS)), 5)).param(),
    other_byte_order("float32", [k * 0.75 + 0.5 for k in range(ROWS)]).param(),
    other_byte_order("int64", INTEGERS).param(),
    other_byte_order("int32", INTEGERS).param(),
    other_byte_order("uint16", INTEGERS).param(),
]


def preprocessed(frame):
    out = varnel.PreprocessDF().transform(frame)
    return [str(dtype).startswith("datetime64") for dtype in out.dtypes], out


def catalogued(name):
    def run(frame):
        transform = varnel.TransformBase.GetTransformObj(name, RecordingGraph())
        X = frame.to_numpy()
        transform.fit(X, None, col_names=list(frame.columns), col_dtypes=list(frame.dtypes))
        out = transform.transform(X)
        return transform.colids_, transform.new_column_names_, out
    run.__name__ = name
    return run


def made_ready(frame):
    step = varnel.MakeDFReady().fit(frame, None)
    return step.numeric_colids_, step.transform(frame)


def keyed(name):
    """The catalogue's keyed transform `name` (Frequency or a group-by) on a
    matrix in x's own dtype: x's numbers folded into twelve keys beside x's
    numbers as values."""
    def run(frame):
        x = frame["x"].to_numpy()
        X = np.empty((len(x), 2), dtype=x.dtype)
        X[:, 0] = x % 12 + 1
        X[:, 1] = x
        transform = varnel.TransformBase.GetTransformObj(name, RecordingGraph())
        transform.fit(X, None, col_names=["k", "x"], col_dtypes=[frame["x"].dtype] * 2)
        out = transform.transform(X, return_new_cols_only=True)
        return transform.new_column_names_, out
    run.__name__ = name
    return run


OPERATIONS = [preprocessed, catalogued("square"), catalogued("log"), made_ready]
KEYED = [keyed("freq"), keyed("groupbymean"), keyed("groupbymedian")]
ROWS = [pytest.param(case.values[0], operation, id=f"{case.id}-{operation.__name__}",
                     marks=case.marks)
        for operations, cases in [(OPERATIONS, PARAMS + BYTE_ORDER_PARAMS),
                                  (KEYED, BYTE_ORDER_PARAMS)]
        for operation in operations for case in cases]


@pytest.mark.parametrize("case, operation", ROWS)
def test_extension_columns_give_the_numpy_result(case, operation):
    expected = outcome(operation, numpy_frame(case))
    assert not isinstance(expected, type), expected
    assert outcome(operation, extension_frame(case)) == expected


@pytest.mark.parametrize("case", PARAMS)
def test_numeric_extension_columns_are_eligible(case):
    numeric = case.numpy in ("int64", "float64")
    colids, names, _ = catalogued("square")(extension_frame(case))
    assert colids == ([0, 1] if numeric else [1])
    assert names == (["square(x)", "square(f)"] if numeric else ["square(f)"])
    assert made_ready(extension_frame(case))[0] == ([0, 1] if numeric else [1])
    converted = preprocessed(extension_frame(case))[0]
    assert converted == [case.name == "string[pyarrow]", False]


@pytest.mark.parametrize("datatypes, expected", [
    (["Int64"], [0]),     # the column's own dtype name
    (["int64"], [0]),     # its numpy counterpart
    (["int"], [0]),
    (["numeric"], [0, 1]),
    (["float"], [1]),
    (["Float64"], []),
])
def test_nullable_integers_match_their_own_name_and_numpys(datatypes, expected):
    frame = extension_frame(next(case for case in CASES if case.name == "Int64"))
    transform = varnel.TA1(np.square, "square", datatypes, [])
    transform.fit(frame.to_numpy(), None, col_names=list(frame.columns),
                  col_dtypes=list(frame.dtypes))
    assert transform.colids_ == expected


def byte_ordered_texts():
    """Every numpy type code, and sized names of each kind, written with
    either byte order: what a dtype's text may look like in col_dtypes."""
    codes = sorted(set(np.typecodes["All"]))
    sized = ["i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f2", "f4", "f8", "c8", "c16",
             "b1", "M8[ns]", "m8[s]", "U3", "S2", "V8"]
    return [order + code for order in "<>" for code in codes + sized]


@pytest.mark.parametrize("text", byte_ordered_texts())
def test_a_byte_ordered_dtype_text_counts_as_numpy_reads_it(text):
    """A text naming numbers or dates with a byte order counts as numpy's name
    for that dtype in this machine's order; any other text (texts, bytes,
    objects, records) counts as itself alone."""
    dtype = np.dtype(text)
    native = str(dtype.newbyteorder("="))
    transform = varnel.TA1(np.square, "square", [native], [])
    transform.fit(np.array([[1.0], [2.0]]), None, col_names=["c"], col_dtypes=[text])
    assert transform.colids_ == ([0] if dtype.kind in "biufcmM" or native == text else [])
