"""Every fit of the package takes y=None, so scikit-learn's fit_transform(X)
works without a target on every step."""
import inspect

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.base import TransformerMixin

from kestro_libs.taviron.transforms import tolvane, varnel
from support.native_callables import native_callables


def test_every_fit_takes_an_optional_target():
    fits = [entry for entry in native_callables() if entry.function.__name__ == "fit"]
    assert len(fits) > 20
    required = [entry.label for entry in fits
                if inspect.signature(entry.function).parameters["y"].default is not None]
    assert required == []


def frame():
    return pd.DataFrame({"n": [1.0, np.nan, 3.0, 4.0], "b": [4, 5, 6, 7],
                         "d": ["2020-01-01", "2020-01-02", "2020-01-03", "2020-01-04"]})


def labeler():
    return tolvane.StringLabeler(col_names=["n", "d"], col_dtypes=["float64", "object"])


# (step, its input); the steps without a fit_transform of their own get
# scikit-learn's, as a subclass of TransformerMixin would.
STEPS = [
    pytest.param(tolvane.ImputerWrapper, lambda: frame()[["n", "b"]], id="ImputerWrapper"),
    pytest.param(labeler, lambda: frame()[["n", "d"]].to_numpy(dtype=object), id="StringLabeler"),
    pytest.param(tolvane.ToValues, lambda: frame().fillna(2.0), id="ToValues"),
    pytest.param(lambda: varnel.DropTransform("b"), frame, id="DropTransform"),
    pytest.param(varnel.PreprocessDF, frame, id="PreprocessDF"),
]


@pytest.mark.parametrize("output", ["default", "pandas"])
@pytest.mark.parametrize("make, data", STEPS)
def test_fit_transform_without_target(make, data, output):
    with sklearn.config_context(transform_output=output):
        step = make()
        fit_transform = getattr(step, "fit_transform", None) or (
            lambda X: TransformerMixin.fit_transform(step, X))
        out = fit_transform(data())
        assert step.fit(data()) is step
        expected = make().fit(data(), None).transform(data())
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(out, expected)
    else:
        np.testing.assert_array_equal(out, expected)
