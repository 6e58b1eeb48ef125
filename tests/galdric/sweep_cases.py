"""galdric's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x."""
from kestro_libs.sklearn import galdric
from support.generic_sweep import generic_calls

MODULE = galdric
S = galdric.CustomScorers

CALLS = {
    **generic_calls(galdric),
    "CustomScorers.gini": [lambda x: S.gini(x, x), lambda x: S.gini(x, list(range(len(x))))],
    "CustomScorers.normalized_gini_coefficient": lambda x: S.normalized_gini_coefficient(x, x),
    "CustomScorers.root_mean_squared_error": lambda x: S.root_mean_squared_error(x, x),
    "CustomScorers.root_mean_squared_log_error": lambda x: S.root_mean_squared_log_error(x, x),
}
