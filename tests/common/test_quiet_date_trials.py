"""The date trials (a column tried with pandas.to_datetime, its answer kept or
its failure read as "no date") are quiet about the warning pandas gives for
every text column it cannot guess a format for, in every module that tries:
a fit under warnings-as-errors answers as it does under the default filters,
and nothing is printed."""
import warnings

import numpy as np
import pandas as pd
import pytest

from kestro_libs.taviron.transforms import tolvane
from kestro_libs.taviron.transforms.varnel import PreprocessDF
from kestro_libs.utils import prandel, quendry

WORDS = ["apple", "pear", "plum"]
DATES = ["2020-01-01", "2020-01-02", "2020-01-03"]


def labeler_fit(cells):
    X = np.array(cells, dtype=object).reshape(-1, 1)
    t = tolvane.StringLabeler().fit(X, None, ["c"], ["object"])
    return t.transform(X)


TRIALS = {
    "is_string_in_datetime_format": lambda cells: prandel.is_string_in_datetime_format(
        pd.Series(cells, dtype=object)),
    "numpy_is_column_datetime": lambda cells: quendry.numpy_is_column_datetime(cells),
    "numpy_is_column_monotonic_increasing": lambda cells:
        quendry.numpy_is_column_monotonic_increasing(cells),
    "numpy_is_column_monotonic_decreasing": lambda cells:
        quendry.numpy_is_column_monotonic_decreasing(cells),
    "PreprocessDF": lambda cells: PreprocessDF().transform(pd.DataFrame({"c": cells})),
    "StringLabeler": labeler_fit,
}


def same(a, b):
    if isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    elif isinstance(a, np.ndarray):
        np.testing.assert_array_equal(a, b)
    else:
        assert a == b


@pytest.mark.parametrize("cells", [WORDS, DATES], ids=["words", "dates"])
@pytest.mark.parametrize("name", TRIALS)
def test_a_date_trial_is_quiet_and_answers_alike_under_warnings_as_errors(name, cells):
    trial = TRIALS[name]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        answer = trial(list(cells))
    assert [str(w.message) for w in caught] == []
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        same(trial(list(cells)), answer)
