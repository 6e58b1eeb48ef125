"""TA2 and TGen with a binary numpy ufunc on a float64 matrix write every pair
straight into the output matrix. Each case here is compared with the same
transform taking the general way (the same ufunc behind a Python function, or
an overridden exec_tr): values bit for bit, dtype, memory order, names,
dtypes, descriptions, cleaning of NaN and infinities, numpy's warnings and
errors."""
import warnings

import numpy as np
import pytest

from kestro_libs.taviron.transforms import varnel
from kestro_libs.taviron.transforms.varnel import TA2, TGen
from support.general_paths import assert_as_general_paths
from support.odd_inputs import array_subclasses

NUMERIC = ["numeric"]


def awkward(rows=30, columns=4, seed=5):
    """Values that overflow, divide by zero and meet NaN and infinities."""
    X = np.random.default_rng(seed).uniform(-3.0, 3.0, (rows, columns))
    X[0, :] = 0.0
    X[1, 0], X[2, 1], X[3, 2] = np.nan, np.inf, -np.inf
    X[4, :] = 1e308
    X[5, 1] = -0.0
    X[6, :] = 1e-308
    X[7, :3] = np.inf
    return X


def layouts(X):
    """X as C, Fortran, column-strided, row-strided and reversed matrices."""
    wide = np.repeat(X, 2, axis=1)
    tall = np.repeat(X, 2, axis=0)
    return {"C": np.ascontiguousarray(X), "F": np.asfortranarray(X),
            "column-strided": wide[:, ::2], "row-strided": tall[::2],
            "reversed": X[::-1, ::-1]}


def through_python(ufunc):
    """The same ufunc behind a Python function: the general path."""
    return lambda a, b: ufunc(a, b)


class GeneralTA2(TA2):
    def exec_tr(self, i, df_):
        return TA2.exec_tr(self, i, df_)


def ta2(fun, name, X, cls=TA2):
    names = [f"c{j}" for j in range(X.shape[1])]
    return cls(fun, name, NUMERIC, [], NUMERIC, []).fit(X, None, names, [X.dtype] * X.shape[1])


def tgen(fun, name, X):
    names = [f"c{j}" for j in range(X.shape[1])]
    t = TGen(fun, name, 2, [NUMERIC, NUMERIC], [[], []])
    return t.fit(X, None, names, [X.dtype] * X.shape[1])


def assert_same_output(ours, general, fast, slow):
    assert ours.dtype == general.dtype
    assert ours.shape == general.shape
    assert ours.tobytes() == general.tobytes()  # bit for bit, -0.0 included
    assert (ours.flags.c_contiguous, ours.flags.f_contiguous) == \
        (general.flags.c_contiguous, general.flags.f_contiguous)
    assert fast.new_column_names_ == slow.new_column_names_
    assert fast.new_column_dtypes_ == slow.new_column_dtypes_
    assert fast.new_column_as_json_objects_ == slow.new_column_as_json_objects_


UFUNCS = [np.multiply, np.add, np.subtract, np.divide, np.power, np.arctan2, np.fmax,
          np.hypot, np.fmod, np.logaddexp]


@pytest.mark.parametrize("only_new", [False, True])
@pytest.mark.parametrize("layout", list(layouts(awkward())))
@pytest.mark.parametrize("ufunc", UFUNCS, ids=lambda u: u.__name__)
@pytest.mark.parametrize("name", ["product", "w"])  # merged and ordered pairs
def test_ta2_equals_the_general_path(ufunc, layout, only_new, name):
    X = layouts(awkward())[layout]
    fast, slow = ta2(ufunc, name, X), ta2(through_python(ufunc), name, X)
    with np.errstate(all="ignore"):
        ours = fast.transform(X, return_new_cols_only=only_new)
        general = slow.transform(X, return_new_cols_only=only_new)
    assert np.isfinite(ours[:, 0 if only_new else X.shape[1]:]).all()
    assert_same_output(ours, general, fast, slow)


@pytest.mark.parametrize("only_new", [False, True])
@pytest.mark.parametrize("layout", list(layouts(awkward())))
@pytest.mark.parametrize("ufunc", UFUNCS, ids=lambda u: u.__name__)
def test_tgen_equals_the_general_path(ufunc, layout, only_new):
    X = layouts(awkward())[layout]
    fast, slow = tgen(ufunc, "sum", X), tgen(through_python(ufunc), "sum", X)
    with np.errstate(all="ignore"):
        ours = fast.transform(X, return_new_cols_only=only_new)
        general = slow.transform(X, return_new_cols_only=only_new)
    assert_same_output(ours, general, fast, slow)


@pytest.mark.parametrize("make", [ta2, tgen], ids=["TA2", "TGen"])
@pytest.mark.parametrize("ufunc", [np.divide, np.multiply, np.subtract, np.power],
                         ids=lambda u: u.__name__)
def test_numpy_warnings_are_those_of_the_general_path(make, ufunc):
    X = awkward()

    def caught(t):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            out = t.transform(X)
        return out, [(w.category, str(w.message)) for w in seen]

    ours, ours_warnings = caught(make(ufunc, "w", X))
    general, general_warnings = caught(make(through_python(ufunc), "w", X))
    assert ours.tobytes() == general.tobytes()
    assert ours_warnings == general_warnings
    assert ours_warnings  # the matrix does overflow or divide by zero


@pytest.mark.parametrize("make", [ta2, tgen], ids=["TA2", "TGen"])
@pytest.mark.parametrize("state, ufunc, X", [
    ({"divide": "raise"}, np.divide, awkward()),
    ({"over": "raise"}, np.multiply, awkward()),
    ({"under": "raise"}, np.multiply, np.array([[1e-200, 1e-200], [1.0, 2.0]])),
    ({"invalid": "raise"}, np.subtract, np.array([[np.inf, np.inf], [1.0, 2.0]])),
], ids=["divide", "over", "under", "invalid"])
def test_numpy_errors_are_raised_as_before(make, state, ufunc, X):
    t = make(ufunc, "w", X)
    with np.errstate(**state), pytest.raises(FloatingPointError):
        t.transform(X)
    assert not hasattr(t, "new_column_names_")


def test_an_ignored_underflow_keeps_the_values():
    X = np.array([[1e-200, 1e-200], [1.0, 2.0]])
    fast, slow = ta2(np.multiply, "w", X), ta2(through_python(np.multiply), "w", X)
    with np.errstate(under="ignore"):
        assert fast.transform(X).tobytes() == slow.transform(X).tobytes()


@pytest.mark.parametrize("ufunc, dtype", [
    (np.greater, np.bool_),      # a boolean loop
    (np.ldexp, np.float64),      # no float64 x float64 loop
    (np.divmod, None),           # two outputs
    (np.matmul, None),           # core dimensions
])
def test_other_ufuncs_keep_the_general_path(ufunc, dtype):
    X = np.random.default_rng(1).uniform(1.0, 3.0, (6, 3))
    fast, slow = ta2(ufunc, "w", X), ta2(through_python(ufunc), "w", X)
    try:
        general = slow.transform(X)
    except Exception as error:  # the same error either way
        with pytest.raises(type(error)):
            fast.transform(X)
        return
    ours = fast.transform(X)
    assert ours.dtype == general.dtype and ours.tobytes() == general.tobytes()
    assert fast.new_column_dtypes_ == slow.new_column_dtypes_
    assert fast.new_column_dtypes_[0] == np.dtype(dtype)


def test_other_matrices_keep_the_general_path():
    # An integer, a float32 and a big-endian matrix: numpy's own results.
    base = np.arange(12).reshape(4, 3)
    for X in [base, base.astype(np.float32), base.astype(">f8")]:
        fast, slow = ta2(np.multiply, "w", X), ta2(through_python(np.multiply), "w", X)
        ours, general = fast.transform(X), slow.transform(X)
        assert ours.dtype == general.dtype and ours.tobytes() == general.tobytes()


@pytest.mark.parametrize("make", [ta2, tgen], ids=["TA2", "TGen"])
@pytest.mark.parametrize("form", ["masked", "subclass", "matrix"])
def test_array_subclasses_keep_the_general_path(form, make):
    X = array_subclasses(awkward(rows=8, columns=3))[form]
    with np.errstate(all="ignore"):
        assert_as_general_paths(lambda: make(np.multiply, "w", X).transform(X), varnel)


def test_an_overridden_exec_tr_is_called_for_every_pair():
    X = awkward()
    calls = []

    class Counting(TA2):
        def exec_tr(self, i, df_):
            calls.append(i)
            return TA2.exec_tr(self, i, df_)

    t = ta2(np.multiply, "w", X, Counting)
    with np.errstate(all="ignore"):
        ours = t.transform(X)
        general = ta2(np.multiply, "w", X, GeneralTA2).transform(X)
    assert calls == list(range(len(t.colid_pairs_)))
    assert ours.tobytes() == general.tobytes()


def test_the_callers_matrix_is_not_written():
    X = awkward()
    before = X.copy()
    for make in (ta2, tgen):
        with np.errstate(all="ignore"):
            make(np.divide, "w", X).transform(X)
    assert X.tobytes() == before.tobytes()
