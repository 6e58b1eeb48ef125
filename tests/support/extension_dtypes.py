"""Frames whose column x has one of pandas' extension dtypes (what
`convert_dtypes()`, `dtype_backend="pyarrow"` or `dtype="string"` hand out),
each beside the same data in numpy dtypes, and the helpers that compare what
an operation makes of the two.

Every frame has two columns: x, the case's column, and f, a float64 column
that keeps the frame mixed as real data is. In the numpy frame, x holds the
same cells in the case's numpy dtype: float64 for an integer column with a
missing cell, object for a category or text column, and a missing cell is
NaN where the extension column holds pd.NA.
"""
from dataclasses import dataclass

import numpy as np
import pandas as pd
import pytest

ROWS = 60


def has_pyarrow():
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        return False
    return True


NEEDS_PYARROW = pytest.mark.skipif(not has_pyarrow(), reason="pyarrow is not installed")


def arrow(type_name):
    def dtype():
        import pyarrow as pa
        return pd.ArrowDtype(getattr(pa, type_name)())
    return dtype


def with_gap(values, row):
    values = list(values)
    values[row] = None
    return values


DATES = ["2020-01-01", "2021-03-04", "2020-07-15"]
COLOURS = ["red", "green", "blue"]


@dataclass(frozen=True)
class Case:
    name: str
    cells: list          # the cells of x, None where missing
    extension: object    # () -> the extension dtype
    numpy: object        # the numpy dtype of the same data
    # What StringLabeler casts x to, where it differs from `numpy` (a
    # category gives its values).
    cast: object = None
    pyarrow: bool = False

    def param(self):
        return pytest.param(self, id=self.name, marks=[NEEDS_PYARROW] if self.pyarrow else [])


CASES = [
    Case("Int64", with_gap(((k * 7) % ROWS + 1 for k in range(ROWS)), 3),
         pd.Int64Dtype, "float64"),
    Case("Float64", with_gap((k * 0.75 + 0.5 for k in range(ROWS)), 5),
         pd.Float64Dtype, "float64"),
    Case("boolean", [k % 3 == 0 for k in range(ROWS)], pd.BooleanDtype, "bool"),
    Case("category", with_gap((k % 3 for k in range(ROWS)), 3),
         pd.CategoricalDtype, object, cast="float64"),
    Case("string[pyarrow]", with_gap((DATES[k % 3] for k in range(ROWS)), 2),
         arrow("string"), object, pyarrow=True),
    Case("large_string[pyarrow]", with_gap((COLOURS[k % 3] for k in range(ROWS)), 7),
         arrow("large_string"), object, pyarrow=True),
    Case("int64[pyarrow]", [(k * 11) % ROWS + 2 for k in range(ROWS)],
         arrow("int64"), "int64", pyarrow=True),
    Case("double[pyarrow]", with_gap((k / 8 + 0.25 for k in range(ROWS)), 9),
         arrow("float64"), "float64", pyarrow=True),
]

PARAMS = [case.param() for case in CASES]


def _frame(x):
    return pd.DataFrame({"x": x, "f": np.linspace(1.5, 9.0, ROWS)})


def extension_frame(case):
    return _frame(pd.array(case.cells, dtype=case.extension()))


def numpy_frame(case, dtype=None):
    """The same data in numpy dtypes (`dtype` for x, else the case's own)."""
    cells = [np.nan if cell is None else cell for cell in case.cells]
    return _frame(np.array(cells, dtype=dtype or case.numpy))


def plain(result):
    """A result as nested lists that compare across dtypes: frame and array
    columns become their labels and cells, a missing cell (NaN, None, pd.NA,
    NaT) None; lists and tuples are taken element by element."""
    if isinstance(result, np.ndarray) and result.ndim == 2:
        result = pd.DataFrame(result)
    if isinstance(result, pd.DataFrame):
        return [(label, plain(result.iloc[:, position]))
                for position, label in enumerate(result.columns)]
    if isinstance(result, pd.Series):
        return result.to_numpy(dtype=object, na_value=None).tolist()
    if isinstance(result, (list, tuple)):
        return [plain(item) for item in result]
    return result


def outcome(operation, frame):
    """What `operation(frame)` gives, in plain form, or the type of the
    exception it raises."""
    try:
        return plain(operation(frame))
    except Exception as error:  # compared with the numpy frame's outcome
        return type(error)
