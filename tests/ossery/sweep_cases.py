"""ossery's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x."""
from kestro_libs.taviron.transforms import ossery

MODULE = ossery
T = ossery.TavironTransformer


class Holder(T):
    def __init__(self, child=None):
        self.child = child


class Space:
    def __init__(self, size):
        self.size = size

    def get_size(self):
        return self.size

    def get_candidate(self, index):
        return index


CALLS = {
    # Methods get the odd value as an argument and, through the class, as self.
    "TavironTransformer.__init__": lambda x: T.__init__(x),
    "TavironTransformer.get_params": [lambda x: T().get_params(x), lambda x: T.get_params(x)],
    "TavironTransformer.set_params": lambda x: T().set_params(value=x),
    "TavironTransformer.__repr__": [lambda x: repr(Holder(x)), lambda x: T.__repr__(x)],
    "TavironTransformer._get_repr": [lambda x: T._get_repr(x), lambda x: T._get_repr(Holder(x))],
    "TavironTransformer.reduce_count_of_candidates": [
        lambda x: T().reduce_count_of_candidates(x, 1),
        lambda x: T().reduce_count_of_candidates([1, 2, 3], x)],
    "TavironTransformer.reduce_count_of_candidates_from_search_space_descriptor": [
        lambda x: T().reduce_count_of_candidates_from_search_space_descriptor(x, 1),
        lambda x: T().reduce_count_of_candidates_from_search_space_descriptor(Space(x), 1),
        lambda x: T().reduce_count_of_candidates_from_search_space_descriptor(Space(5), x)],
    "TavironTransformer.get_obj_clone_or_new_class_obj":
        lambda x: T().get_obj_clone_or_new_class_obj(x),
    "TavironTransformer.safe_concat_columns": lambda x: T.safe_concat_columns([x], x),
    "TavironTransformer.safe_computed_columns": [
        lambda x: T.safe_computed_columns([x], x, False),
        lambda x: T.safe_computed_columns(x, x, x)],
    "TavironTransformer.__sklearn_tags__": lambda x: T.__sklearn_tags__(x),
}
