"""prandel's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x."""
from kestro_libs.utils import prandel

MODULE = prandel


def single(name):
    function = getattr(prandel, name)
    return lambda x: function(x)


CALLS = {
    **{name: single(name) for name in [
        "is_positive", "is_non_negative", "is_not_all_non_negative", "is_categorical",
        "is_lt80pc_unique_int", "is_constant", "is_categorical_mult_cats", "is_not_categorical",
        "is_string_in_datetime_format", "is_epoch", "is_distance"]},
    "is_longitude": [lambda x: prandel.is_longitude(x, "pickup_longitude"),
                     lambda x: prandel.is_longitude(x, x)],
    "is_latitude": [lambda x: prandel.is_latitude(x, "pickup_latitude"),
                    lambda x: prandel.is_latitude(x)],
}
