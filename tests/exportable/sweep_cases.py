"""exportable's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x. Every callable starts from the generic entry (x for
each required parameter, self included); entries that reach deeper into a
function belong here."""
import numpy as np

from kestro_libs.transformers import exportable as E
from support.generic_sweep import generic_calls

MODULE = E

CALLS = generic_calls(E)


def columns(x):
    return np.shape(x)[1] if np.ndim(x) == 2 else 1


def deeper(qualname, *calls):
    CALLS[qualname] = [CALLS[qualname], *calls]


# The steps fitted and applied to x, so that their native scans of the
# cells (marker matching, the all-missing test, the text conversions) meet it.
deeper("NumpyReplaceMissingValues.transform",
       lambda x: E.NumpyReplaceMissingValues(["??", np.nan]).fit(x).transform(x),
       lambda x: E.NumpyReplaceMissingValues(["a b", None, -1], "filled").transform(x))
deeper("NumpyReplaceUnknownValues.transform",
       lambda x: E.NumpyReplaceUnknownValues().fit(x).transform(x))
deeper("is_all_missing", lambda x: E.is_all_missing(x, [np.nan, -1]))
deeper("NumImputer.fit", lambda x: E.NumImputer("mean", np.nan).fit(x))
deeper("CompressStrings.transform",
       lambda x: E.CompressStrings("string", ["char_str"] * columns(x),
                                   [["??"]] * columns(x)).transform(x),
       lambda x: E.CompressStrings("hash", ["char_str"] * columns(x),
                                   [["??"]] * columns(x)).transform(x))
deeper("FloatStr2Float.transform",
       lambda x: E.FloatStr2Float(["float_str"] * columns(x), ["??"]).transform(x))
