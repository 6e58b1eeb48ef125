"""varnel's entries in the hostile-input sweep (tests/common/test_hostile_input.py):
for each native callable, keyed by its __qualname__, the calls that hand it
the sweep's odd input x. Every callable starts from the generic entry (x for
each required parameter, self included); entries that reach deeper into a
function belong here."""
import numpy as np
import pandas as pd
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeClassifier

from kestro_libs.taviron.transforms import varnel
from support import self_rewriting
from support.generic_sweep import generic_calls

MODULE = varnel

CALLS = generic_calls(varnel)

# Cleans the column it is given, in place.
IN_PLACE = {"DataUtils.replace_nan_and_inf"}

# Counts and column positions reach C++ integers: the odd input goes in as
# the count or the position of a working object.
X = np.arange(12.0).reshape(4, 3)
NAMES, DTYPES = ["a", "b", "c"], [X.dtype] * 3
TARGET = np.array([0, 1, 0, 1])


def with_count(cls, count):
    selector = cls([], 1, "classification") if cls is varnel.FS1 else cls(
        [], 1, "classification", DecisionTreeClassifier)
    selector.k_ = count
    selector.find_k_top_indices([1.0, 2.0, 3.0])
    return selector.cols_to_keep_final_


def pair_at(x):
    t = varnel.TA2(np.add, "add", ["float64"], [], ["float64"], [])
    t.colid_pairs_ = [(x, 0)]
    return t.exec_tr(0, X)


def estimator_at(x):
    t = varnel.TB1(StandardScaler, "scale", ["float64"], [])
    t.colids_, t.tobjects_ = [x], [StandardScaler().fit(X[:, :1])]
    return t.exec_tr(0, X)


def tree_at(x):
    space = varnel.CandidatesSpaceDescriptor()
    space.add_dimension_spec([0, 1])
    space.matching_colids_by_arg[x] = [1, 2]
    return space._build_tree_desc(x, [[0, 1]], {(0,): (2, 2, [[0, 1]], (2,))}, (0,))


def space_candidate(x):
    space = varnel.CandidatesSpaceDescriptor()
    space.add_dimension_spec([0, 1])
    space.add_dimension_spec([1, 2])
    return space.get_candidate(x)


DEEPER = {
    "FS1.find_k_top_indices": lambda x: with_count(varnel.FS1, x),
    "FS2.find_k_top_indices": lambda x: with_count(varnel.FS2, x),
    "FS1.fit": lambda x: varnel.FS1([], x, "classification").fit(X, TARGET),
    "FS2.fit": lambda x: varnel.FS2([], x, "classification", DecisionTreeClassifier).fit(X, TARGET),
    "TA1.exec_tr": lambda x: varnel.TA1(np.sqrt, "sqrt", ["float64"], []).fit(
        X, None, NAMES, DTYPES).exec_tr(x, X),
    "TA2.exec_tr": pair_at,
    "TB1.exec_tr": estimator_at,
    "TGen.get_candidates_sub": lambda x: varnel.TGen(
        np.add, "add", 2, [["float64"]] * 2, [[], []]).get_candidates_sub(X, x, [()], NAMES, DTYPES),
    "CandidatesSpaceDescriptor._build_tree_desc": tree_at,
    "CandidatesSpaceDescriptor.get_candidate": space_candidate,
}
for qualname, call in DEEPER.items():
    CALLS[qualname] = [CALLS[qualname], call]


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
