"""varnel's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x. Every callable starts from the generic entry (x for
each required parameter, self included); entries that reach deeper into a
function belong here."""
import numpy as np
import pandas as pd

from kestro_libs.taviron.transforms import varnel
from support import self_rewriting
from support.generic_sweep import generic_calls

MODULE = varnel

CALLS = generic_calls(varnel)

# Cleans the column it is given, in place.
IN_PLACE = {"DataUtils.replace_nan_and_inf"}


def returning(x):
    """An estimator class whose transform hands back x."""
    return type("Returning", (), {"fit": lambda self, X: self, "transform": lambda self, X: x})


def tb1_result(x):
    """TB1 fitted on one float column, its estimator returning x: x is then
    the block that TB1 normalises and cleans."""
    X = np.array([[1.0], [2.0], [3.0]])
    t = varnel.TB1(returning(x), "id", ["float64"], None)
    t.fit(X, None, ["a"], [np.dtype("float64")])
    return t.transform(X, return_new_cols_only=True)


def frame_of(x):
    """x as a DataFrame whose object columns are x's cells, rewritten in the
    frame's own memory when they are self-rewriting cells."""
    frame = pd.DataFrame(x if np.ndim(x) == 2 else {"c": x})
    self_rewriting.rehome_in_frame(frame)
    return frame


CALLS["PreprocessDF.transform"] = [CALLS["PreprocessDF.transform"],
                                   lambda x: varnel.PreprocessDF().transform(frame_of(x))]
CALLS["TB1.transform"] = [CALLS["TB1.transform"], tb1_result]
