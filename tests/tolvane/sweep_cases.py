"""tolvane's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x. Every callable starts from the generic entry (x for
each required parameter, self included); entries that reach deeper into a
function belong here."""
from kestro_libs.taviron.transforms import tolvane
from support.generic_sweep import generic_calls

MODULE = tolvane
S = tolvane.StringLabeler

CALLS = generic_calls(tolvane)


def fitted_labeler(x):
    width = x.shape[1] if getattr(x, "ndim", 0) == 2 else 0
    return S(col_dtypes=["object"] * width).fit(x, None)


# The label maps built from x's cells and looked up for them.
CALLS["StringLabeler.get_labels"] = [CALLS["StringLabeler.get_labels"],
                                     lambda x: S.get_labels(x, {"a b": 0, "cd": 1, None: 2})]
CALLS["StringLabeler.fit"] = [CALLS["StringLabeler.fit"], fitted_labeler]
CALLS["StringLabeler.transform"] = [CALLS["StringLabeler.transform"],
                                    lambda x: fitted_labeler(x).transform(x)]
