"""pandas' own answers for the group-by family: the fitted Series of each
member (groupby of the first column, the statistic of the second) and the
transform (that Series reindexed on the first column), and how the tests
hold the keyed family's Series to them."""
import warnings

import pandas as pd

from support.general_paths import same_answer

GROUP_BY = {"GroupByMean": "mean", "GroupByStd": "std", "GroupByMedian": "median",
            "GroupByMin": "min", "GroupByMax": "max"}


def reference_aggs(X, how):
    frame = pd.DataFrame(X)
    return getattr(frame.groupby(frame.columns[0]), how)()[frame.columns[1]]


def reference_transform(aggs, X):
    return aggs.reindex(pd.DataFrame(X).iloc[:, 0])


def outcome(call):
    """(what `call()` returns, None), or (None, the exception) when pandas
    refuses the data: the keyed family must then refuse it alike. NumPy's
    warnings of an empty or all-NaN group are pandas' own, not checked."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            return call(), None
    except Exception as error:
        return None, error


def assert_same_series(ours, expected):
    """Equal values, index and names, with the same dtypes, and cell by cell
    the same: each value and key of pandas' type (an int is not a float, a
    bool not an int) and each zero of its sign."""
    pd.testing.assert_series_equal(ours, expected, check_exact=True, check_index_type=True)
    assert ours.dtype == expected.dtype and ours.index.dtype == expected.index.dtype
    assert ours.index.name == expected.index.name and ours.name == expected.name
    assert_same_cells(ours.index, expected.index)
    assert_same_cells(ours, expected)


def assert_same_cells(ours, expected):
    """The cells of two Series or Index as tolist() gives them (Python
    scalars for numpy's numbers, the objects themselves for objects)."""
    ours, expected = ours.tolist(), expected.tolist()
    assert len(ours) == len(expected)
    differ = [(i, a, b) for i, (a, b) in enumerate(zip(ours, expected)) if not same_answer(a, b)]
    assert not differ, f"(position, ours, pandas'): {differ[:5]}"
