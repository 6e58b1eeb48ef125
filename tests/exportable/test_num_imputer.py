"""is_all_missing against a reference built the slow way, over dtypes, memory
layouts and marker forms; NumImputer's bad columns, re-insertion, switch,
rebuilding, errors and trace."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer

from kestro_libs.transformers import exportable as ex
from support.general_paths import assert_as_general_paths, both_paths
from support.odd_inputs import array_subclasses, in_native_order

general_paths = both_paths(ex)

NAN = float("nan")

# scikit-learn announces the columns it leaves out; putting them back is the point here.
pytestmark = pytest.mark.filterwarnings("ignore:Skipping features without any observed values")


def reference_is_all_missing(x, bad_vals):
    """The answer cell by cell through numpy, as the step describes it."""
    try:
        std_bad = [v for v in bad_vals if not np.isnan(v)]
    except Exception:
        bad_vals = [bad_vals]
        std_bad = [v for v in bad_vals if not np.isnan(v)]
    assert len(bad_vals) <= len(std_bad) + 1
    if len(std_bad) == len(bad_vals):
        return np.isin(x, std_bad).all()
    it = (np.isnan(c) if np.isnan(c) else np.isin(c, std_bad) for c in x)
    return np.fromiter(it, np.float64).all()


def layouts(values, dtype):
    """The same column in several memory layouts, and in sparse storage where
    scipy holds its dtype: a csc column (read in place, its implicit zeros
    counted from the stored values) and a one-dimensional csr_array."""
    base = np.array(values, dtype=dtype)
    yield "contiguous", base
    matrix = np.empty((len(base), 3), dtype=dtype)
    matrix[:, 1] = base
    yield "matrix-column", matrix[:, 1]
    doubled = np.repeat(base, 2)
    yield "strided", doubled[::2]
    yield "reversed", base[::-1].copy()[::-1]
    yield "big-endian", base.astype(base.dtype.newbyteorder(">")) if base.dtype.itemsize > 1 else base
    if base.dtype not in (np.dtype(object), np.dtype(np.float16)):
        yield "csc column", sp.csc_matrix(base.reshape(-1, 1))
        yield "csr_array in one dimension", sp.csr_array(base)


COLUMNS = [
    ("all-nan", [NAN, NAN, NAN], "float64"),
    ("nan-and-one", [NAN, 1.0], "float64"),
    # Only markers stored: the row that stores nothing holds a zero.
    ("nan-zero-nan", [NAN, 0.0, NAN], "float64"),
    ("markers", [-1.0, -1.0, 999.0], "float64"),
    ("markers-and-nan", [-1.0, NAN, 999.0], "float64"),
    ("mixed", [-1.0, NAN, 5.0, NAN], "float64"),
    ("empty", [], "float64"),
    ("float32", [NAN, 0.1, -1], "float32"),
    ("float32-nan", [NAN, NAN], "float32"),
    ("float16", [NAN, -1], "float16"),
    ("int64", [-1, -1], "int64"),
    ("int8", [-1, 2], "int8"),
    ("uint64", [2 ** 64 - 1, 999], "uint64"),
    ("uint8", [255, 255], "uint8"),
    ("bool", [True, True], "bool"),
    ("bool-false", [False, True], "bool"),
    ("object-floats", [NAN, -1.0], "object"),
    ("object-nan", [NAN, np.float64("nan"), NAN], "object"),
    ("object-numbers", [-1, NAN, 999.0, np.float64(-1), True], "object"),
    ("object-big-int", [NAN, 2 ** 60, 2 ** 70], "object"),
    ("object-numpy-ints", [np.int64(-1), NAN, np.float32(0.1)], "object"),
]
MARKERS = [NAN, [NAN], [NAN, -1], [-1, NAN, 999], [-1], -1, [], [0.1], [NAN, 0.1],
           [NAN, True], [NAN, 1], np.float32(NAN), [np.float32(0.1), NAN], [NAN, 2 ** 60],
           (m for m in ()), [np.int64(-1), NAN]]


@pytest.mark.parametrize("name, values, dtype", COLUMNS, ids=[c[0] for c in COLUMNS])
@pytest.mark.parametrize("markers", range(len(MARKERS)))
def test_is_all_missing_matches_reference(name, values, dtype, markers, general_paths):
    for layout, column in layouts(values, dtype):
        bad_vals = MARKERS[markers]
        if markers == 14:
            bad_vals, ref_vals = (m for m in ()), []
        else:
            ref_vals = bad_vals
        dense = column.toarray().ravel() if sp.issparse(column) else column
        try:
            expected = reference_is_all_missing(dense, ref_vals)
        except Exception as error:  # the same error type from both
            with pytest.raises(type(error)):
                ex.is_all_missing(column, bad_vals)
            continue
        got = ex.is_all_missing(column, bad_vals)
        assert type(got) is np.bool_, layout
        assert got == expected, (layout, column, bad_vals)


@pytest.mark.parametrize("x, bad_vals, expected", [
    ([NAN, NAN], NAN, True), ([NAN, 1.0], NAN, False),
    ([-1, -1], -1, True), ([-1, NAN], -1, False), ([-1, NAN], [NAN, -1], True),
    ([], NAN, True), ([], [-1], True), ([], [], True), ([5.0], [], False),
])
def test_is_all_missing_cases_on_lists(x, bad_vals, expected, general_paths):
    got = ex.is_all_missing(x, bad_vals)
    assert got == expected and isinstance(got, np.bool_)
    assert got is not expected


@pytest.mark.parametrize("x, bad_vals, error", [
    ([1.0], [NAN, NAN], AssertionError),
    ([1.0], "?", TypeError),
    ([1.0], ["?", NAN], TypeError),
    ([1.0], None, TypeError),
    (np.array(["a", NAN], dtype=object), NAN, TypeError),
    (["a", NAN], [NAN], TypeError),
    (np.array([1.0, "a"], dtype=object), NAN, TypeError),
    (np.array([1.0, None], dtype=object), [NAN, -1], TypeError),
])
def test_is_all_missing_errors(x, bad_vals, error, general_paths):
    with pytest.raises(error):
        ex.is_all_missing(x, bad_vals)


# A subclass's cells are not its buffer's (a masked array's masked cell):
# the native scan leaves them to the general route.
SUBCLASSES = {f"{form} {kind}": column
              for kind, base in [("floats", np.array([NAN, 2.0, NAN])), ("markers", np.array([-1.0, NAN, -1.0])),
                                 ("ints", np.array([3, -1, -1])), ("objects", np.array([1.0, NAN, -1], dtype=object)),
                                 ("empty", np.array([]))]
              for form, column in array_subclasses(base).items()}


@pytest.mark.parametrize("markers", [[NAN], [NAN, -1], [-1]], ids=repr)
@pytest.mark.parametrize("name", list(SUBCLASSES))
def test_is_all_missing_of_array_subclasses(name, markers, general_paths):
    assert_as_general_paths(lambda: ex.is_all_missing(SUBCLASSES[name], markers), ex)


class CountingNumpy:
    """numpy, counting the calls of isnan made through it."""

    def __init__(self):
        self.isnan_calls = 0

    def __getattr__(self, name):
        return getattr(np, name)

    def isnan(self, *args, **kwargs):
        self.isnan_calls += 1
        return np.isnan(*args, **kwargs)


@pytest.mark.parametrize("call", [lambda X: ex.is_all_missing(X[:, 1], [NAN, -1]),
                                  lambda X: ex.NumImputer("mean", np.nan).fit(X).bad_columns],
                         ids=["is_all_missing", "NumImputer.fit"])
@pytest.mark.parametrize("form, native", [("ndarray", True), ("memmap", True), ("writable memmap", True),
                                          ("big-endian", True), ("memmap subclass", False),
                                          ("subclass", False)])
def test_a_memmap_is_scanned_as_the_ndarray_it_holds(monkeypatch, call, form, native):
    """The cell-by-cell route asks numpy's isnan (as the module binds it) of
    every cell, the native scan of a buffer of the markers only: a memmap's
    buffer is read as an ndarray's is, cells in the other byte order through
    one copy in native order, a subclass's (of np.memmap too) are left to the
    general route. The answers are the ndarray's."""
    X = np.full((1000, 3), NAN)
    X[:, 0] = 1.0
    plain = call(X)
    given = {"ndarray": X, "big-endian": X.astype(">f8")}.get(form)
    given = array_subclasses(X)[form] if given is None else given
    counting = CountingNumpy()
    monkeypatch.setattr(ex, "np", counting)
    assert call(given) == plain
    assert (counting.isnan_calls < 10) is native


def test_is_all_missing_reads_a_long_column_and_exits_early(general_paths):
    column = np.full(1_000_000, NAN)
    assert ex.is_all_missing(column, NAN)
    column[-1] = 0.0
    assert not ex.is_all_missing(column, NAN)
    assert ex.is_all_missing(column, [NAN, 0])
    matrix = np.full((200_000, 4), NAN)
    assert ex.is_all_missing(matrix[:, 2], [NAN])


# --- NumImputer -------------------------------------------------------------

def test_mean_strategy_puts_all_missing_column_back_as_zeros():
    X = np.array([[1.0, NAN, 3.0], [NAN, NAN, 5.0], [4.0, NAN, NAN]])
    step = ex.NumImputer("mean", np.nan)
    assert step.fit(X) is step
    assert step.bad_columns == [1]
    Y = step.transform(X)
    assert Y.dtype == np.float64 and Y.shape == (3, 3)
    np.testing.assert_array_equal(Y, [[1.0, 0.0, 3.0], [2.5, 0.0, 5.0], [4.0, 0.0, 4.0]])


@pytest.mark.parametrize("bad", [[1, 4], [0, 1], [5], [0], [0, 2, 3, 5], []])
def test_bad_columns_land_at_their_places(bad):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(6, 6))
    X[rng.random((6, 6)) < 0.2] = NAN
    X[0, :] = 1.0
    X[:, bad] = NAN
    step = ex.NumImputer("median", np.nan).fit(X)
    assert step.bad_columns == bad
    Y = step.transform(X)
    kept = [c for c in range(6) if c not in bad]
    np.testing.assert_array_equal(Y[:, bad], 0.0)
    expected = SimpleImputer(strategy="median").fit_transform(X[:, kept])
    np.testing.assert_array_equal(Y[:, kept], expected)


@pytest.mark.parametrize("strategy", ["mean", "median", "most_frequent"])
@pytest.mark.parametrize("dtype, marker", [(">f8", NAN), (">i8", -1), (">f4", NAN)])
def test_a_big_endian_matrix_is_imputed_as_in_native_order(dtype, marker, strategy, general_paths):
    X = np.array([[1, marker, 3], [marker, marker, 5], [4, marker, marker], [2, marker, 1]],
                 dtype=float if np.isnan(marker) else int).astype(dtype)
    native = in_native_order(X)
    got, expected = ex.NumImputer(strategy, marker).fit(X), ex.NumImputer(strategy, marker).fit(native)
    assert got.bad_columns == expected.bad_columns == [1]
    np.testing.assert_array_equal(got.imputer.statistics_, expected.imputer.statistics_)
    imputed = got.transform(X)
    assert imputed.dtype == expected.transform(native).dtype
    np.testing.assert_array_equal(imputed, expected.transform(native))


@pytest.mark.parametrize("form", ["csr_matrix", "csc_array", "coo_matrix", "lil_array", "dok_matrix",
                                  "bsr_array", "dia_matrix"])
@pytest.mark.parametrize("strategy", ["mean", "median", "most_frequent"])
@pytest.mark.parametrize("marker", [NAN, -1.0])
def test_a_sparse_matrix_has_the_dense_calls_bad_columns(form, strategy, marker):
    """Column 0 stores the marker in every row: all missing. Column 1 holds
    markers and an implicit zero, column 3 nothing but zeros: not all
    missing. The bad columns, and the imputed values (sparse, zeros back in
    the bad columns' places), are the dense call's."""
    X = np.array([[marker, marker, 1.0, 0.0, 5.0],
                  [marker, 0.0, 2.0, 0.0, marker],
                  [marker, marker, 0.0, 0.0, 7.0]])
    dense = ex.NumImputer(strategy, marker).fit(X)
    step = ex.NumImputer(strategy, marker).fit(getattr(sp, form)(X))
    assert step.bad_columns == dense.bad_columns == [0]
    Y = step.transform(sp.csr_matrix(X))
    assert sp.issparse(Y)
    np.testing.assert_array_equal(Y.toarray(), dense.transform(X))


def test_integer_matrix_with_marker():
    X = np.array([[1, -1, 7], [-1, -1, 9], [3, -1, -1]])
    step = ex.NumImputer("median", -1).fit(X)
    assert step.bad_columns == [1]
    Y = step.transform(X)
    assert Y.dtype == np.float64
    np.testing.assert_array_equal(Y, [[1.0, 0.0, 7.0], [2.0, 0.0, 9.0], [3.0, 0.0, 8.0]])


def test_switch_off():
    X = np.array([[1, 2], [3, 4]])
    step = ex.NumImputer("mean", np.nan, False)
    assert step.fit(X) is step
    assert "bad_columns" not in vars(step)
    assert not hasattr(step.imputer, "statistics_")
    assert step.transform(X) is X


def test_fit_rebuilds_the_imputer_and_bad_columns_follow_the_marker():
    X = np.array([[1.0, -1.0], [3.0, -1.0]])
    step = ex.NumImputer("mean", np.nan).fit(X)
    assert step.bad_columns == []
    step.set_params(missing_values=-1)
    step.fit(X)
    assert step.bad_columns == [1]
    assert step.imputer.missing_values == -1
    np.testing.assert_array_equal(step.transform(X), [[1.0, 0.0], [3.0, 0.0]])


def test_reinsertion_errors_propagate():
    X = np.array([[1.0, NAN], [2.0, NAN]])
    step = ex.NumImputer("constant", np.nan).fit(X)
    step.strategy = "mean"  # no bad columns were computed for "constant"
    with pytest.raises(AttributeError, match="bad_columns"):
        step.transform(X)
    step = ex.NumImputer("mean", np.nan).fit(X)
    step.bad_columns = [7]
    with pytest.raises(IndexError):
        step.transform(X)


def test_output_shape_check_is_a_real_exception():
    X = np.array([[1.0, NAN], [2.0, NAN]])
    step = ex.NumImputer("mean", np.nan).fit(X)
    step.bad_columns = []
    with pytest.raises(ValueError, match=r"shape \(2, 1\) where the input has shape \(2, 2\)"):
        step.transform(X)


def test_errors_pass_through():
    X = np.array([[1.0, 2.0]])
    with pytest.raises(NotFittedError):
        ex.NumImputer("mean", np.nan).transform(X)
    with pytest.raises(ValueError):
        ex.NumImputer("mean", np.nan).fit(X).transform(np.array([["x", "1"]], dtype=object))
    with pytest.raises(AssertionError):
        ex.NumImputer("mean", np.nan).fit(X[0])
    step = ex.NumImputer("mean", [NAN, NAN])
    with pytest.raises(AssertionError):
        step.fit(X)
    assert "bad_columns" not in vars(step)


def test_is_all_missing_is_looked_up_at_each_fit(monkeypatch):
    calls = []
    monkeypatch.setattr(ex, "is_all_missing", lambda x, bad: calls.append(len(x)) or True)
    X = np.array([[1.0, 2.0], [3.0, 4.0]])
    with pytest.raises(ValueError, match="has shape"):
        ex.NumImputer("mean", np.nan).fit(X).transform(X)
    assert calls == [2, 2]


def test_trace_lines(trace):
    X = np.array([[1.0, NAN], [NAN, NAN]])
    step = ex.NumImputer("mean", np.nan)
    step.fit(X)
    step.transform(X)
    assert trace() == ["NumImputer: Starting fit(2x2)", "NumImputer: Ending fit(2x2)",
                       "NumImputer: Starting transform(2x2)", "NumImputer: Ending transform(2x2)",
                       ""]


def test_checks_are_skipped_without_assertions():
    code = textwrap.dedent("""
        import numpy as np
        from kestro_libs.transformers import exportable as ex
        nan = float("nan")
        print(ex.is_all_missing([nan, -1.0], [nan, nan, -1]))
        X = np.zeros(3)
        print(ex.float32_transform(False).transform(X) is X, ex.NumImputer("mean", nan, False).transform(X) is X)
    """)
    result = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True)
    assert result.stdout.split() == ["True", "True", "True"], result.stderr
