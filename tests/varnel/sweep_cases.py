"""varnel's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x. Every callable starts from the generic entry (x for
each required parameter, self included); entries that reach deeper into a
function belong here."""
from kestro_libs.taviron.transforms import varnel
from support.generic_sweep import generic_calls

MODULE = varnel

CALLS = generic_calls(varnel)

# Cleans the column it is given, in place.
IN_PLACE = {"DataUtils.replace_nan_and_inf"}
