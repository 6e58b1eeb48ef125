"""mirrow's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x."""
from kestro_libs.utils import mirrow

MODULE = mirrow
D = mirrow.DataUtils

CALLS = {
    # No parameters: the call must still leave every input alone.
    "DataUtils.NumericDataTypes": lambda x: D.NumericDataTypes(),
    "DataUtils.IntDataTypes": lambda x: D.IntDataTypes(),
    "DataUtils.FloatDataTypes": lambda x: D.FloatDataTypes(),
    "DataUtils.get_basic_types": lambda x: D.get_basic_types(x),
    "DataUtils.replace_nan_and_inf": lambda x: D.replace_nan_and_inf(x),
    "DataUtils.all_feats_numeric": lambda x: D.all_feats_numeric(x),
    "DataUtils.get_unique_column_name": [lambda x: D.get_unique_column_name("a", x),
                                         lambda x: D.get_unique_column_name(x, ["b"])],
}
