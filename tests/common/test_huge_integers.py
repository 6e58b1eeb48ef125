"""Counts and positions given as Python integers beyond 64 bits, or sizes
claimed that large: a count behaves as range(count) would (a huge one means
"all of them", a huge negative one "none"), a position or size that cannot be
one raises an ordinary exception, and no answer is taken from a wrapped-around
value."""
import types

import numpy as np
import pytest
from sklearn.preprocessing import StandardScaler

from kestro_libs.taviron.transforms import ossery, varnel
from kestro_libs.utils import quendry
from support.binding_text import LEAKS

HUGE = 2**70
X = np.arange(12.0).reshape(4, 3)
NAMES, DTYPES = ["a", "b", "c"], [X.dtype] * 3


class Sized:
    """An object that claims `shape` and reads 1.0 at every index."""

    def __init__(self, *shape):
        self.shape = shape
        self.ndim = len(shape)

    def __getitem__(self, index):
        return 1.0


def ta1_column(position):
    t = varnel.TA1(np.sqrt, "sqrt", ["float64"], []).fit(X, None, NAMES, DTYPES)
    return t.exec_tr(position, X)


def ta2_pair(position):
    t = varnel.TA2(np.add, "add", ["float64"], [], ["float64"], [])
    t.colid_pairs_ = [(0, position)]
    return t.exec_tr(0, X)


def tb1_column(position):
    t = varnel.TB1(StandardScaler, "scale", ["float64"], [])
    t.colids_, t.tobjects_ = [position], [StandardScaler().fit(X[:, :1])]
    return t.exec_tr(0, X)


def ta1_candidates(values):
    return varnel.TA1(np.sqrt, "sqrt", ["float64"], []).get_candidates(values, NAMES, DTYPES)


def tgen_position(position):
    t = varnel.TGen(np.add, "add", 2, [["float64"]] * 2, [[], []])
    return t.get_candidates_sub(X, position, [()], NAMES, DTYPES)


def tgen_argument_count(count):
    t = varnel.TGen(np.add, "add", 2, [["float64"]] * 2, [[], []])
    t.arg_count = count
    return t.get_candidates_space_descriptor(X, NAMES, DTYPES).get_size()


def tree_position(position):
    space = varnel.CandidatesSpaceDescriptor()
    space.add_dimension_spec([0, 1])
    space.matching_colids_by_arg[position] = [1, 2]
    return space._build_tree_desc(position, [[0, 1]], {(0,): (2, 2, [[0, 1]], (2,))}, (0,))


def space_candidate(index):
    space = varnel.CandidatesSpaceDescriptor()
    space.add_dimension_spec([0, 1])
    return space.get_candidate(index)


def reduce_to(count):
    return ossery.TavironTransformer().reduce_count_of_candidates([(0,), (1,), (2,)], count)


def replaced(values):
    return quendry.numpy_replace_values(values, 0.0, [1.0])


def band_test(values):
    return quendry.FCplus.check_statistics(types.SimpleNamespace(values=values), 0, 1, 0, 10, 3, [1])


# (call, argument, the answer or the exception type and a piece of its message)
CASES = [
    # Positions: no wrap-around to another column.
    (ta1_column, HUGE, (IndexError, "index-sized integer")),
    (ta1_column, -HUGE, (IndexError, "index-sized integer")),
    (ta2_pair, HUGE, (IndexError, "index-sized integer")),
    (tb1_column, -HUGE, (IndexError, "index-sized integer")),
    (tgen_position, -HUGE, (IndexError, "index-sized integer")),
    (tgen_position, HUGE, [()]),  # past the argument count: the list comes back
    (tree_position, HUGE, (ValueError, "argument position 1180591620717411303424 is out of range")),
    (tree_position, -HUGE, (ValueError, "out of range [0, 64]")),
    (tree_position, -1, (ValueError, "out of range [0, 64]")),
    (space_candidate, HUGE, (KeyError, "")),
    (space_candidate, -HUGE, (KeyError, "")),
    # Counts: range semantics.
    (tgen_argument_count, -HUGE, 0),  # no position: an empty space
    (tgen_argument_count, HUGE, (IndexError, "list index out of range")),  # no datatypes there
    (reduce_to, HUGE, [(0,), (1,), (2,)]),
    (reduce_to, np.uint64(2**64 - 1), [(0,), (1,), (2,)]),
    (reduce_to, -HUGE, (ValueError, "Sample larger than population or is negative")),
    # Sizes claimed by the input.
    (band_test, Sized(HUGE), (OverflowError, "index-sized integer")),
    (band_test, Sized(2, HUGE), (OverflowError, "index-sized integer")),
    (quendry.FCplus.find_categorical_columns, Sized(3, HUGE),
     (OverflowError, "index-sized integer")),
    (quendry.FCplus.is_column_timestamp, types.SimpleNamespace(values=Sized(HUGE, HUGE)), False),
    (replaced, Sized(HUGE, HUGE), (OverflowError, "index-sized integer")),
    (varnel.DataUtils.all_feats_numeric, Sized(3, HUGE), (OverflowError, "index-sized integer")),
    (ta1_candidates, Sized(3, HUGE), (OverflowError, "index-sized integer")),  # not an empty list
]


@pytest.mark.parametrize("call, argument, expected", CASES,
                         ids=[f"{case[0].__name__}-{i}" for i, case in enumerate(CASES)])
def test_huge_integers(call, argument, expected):
    if isinstance(expected, tuple):
        error, text = expected
        with pytest.raises(error) as raised:
            call(argument)
        assert text in str(raised.value)
        assert not LEAKS.search(str(raised.value))
    else:
        assert call(argument) == expected
