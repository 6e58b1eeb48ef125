"""The answers of prandel's predicates built on the distinct count, for
comparing one column's answers with another's or with the general paths'."""
from kestro_libs.utils import prandel

PREDICATES = ["is_categorical", "is_not_categorical", "is_categorical_mult_cats",
              "is_constant", "is_lt80pc_unique_int"]


def answers(values):
    """Each predicate's answer, or the type and text of its error."""
    got = {}
    for name in PREDICATES:
        try:
            got[name] = getattr(prandel, name)(values)
        except Exception as error:  # noqa: BLE001 - the error is the answer
            got[name] = (type(error), str(error))
    return got
