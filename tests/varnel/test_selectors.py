"""Feature selectors FS1, FS2 and FS3: the number of picks, the ranking of
scores (ties, forced positions, NaN), transform and its failure report,
and the estimator protocol."""
import copy
import pickle
import re

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.feature_selection import SelectKBest, f_classif, f_regression
from sklearn.pipeline import make_pipeline

from kestro_libs.taviron.transforms import varnel

# The fixture's constant column makes scikit-learn warn; that is the point.
pytestmark = [pytest.mark.filterwarnings("ignore:Features .* are constant"),
              pytest.mark.filterwarnings("ignore:invalid value encountered")]


def picks(scores, forced=(), k=1, cls=varnel.FS1):
    selector = cls(list(forced), k, "classification") if cls is varnel.FS1 else cls(
        list(forced), k, "classification", None)
    selector.k_ = k
    selector.find_k_top_indices(scores)
    return selector.cols_to_keep_final_


def reference_picks(scores, forced, k):
    """The selection written plainly: repeated arg-max with the lowest
    position winning ties, forced positions excluded."""
    s = list(scores)
    chosen = list(forced)
    for p in forced:
        s[p] = -np.inf
    for _ in range(k):
        best = 0
        for j in range(1, len(s)):
            if s[j] > s[best]:
                best = j
        if s[best] == -np.inf:
            break
        chosen.append(best)
        s[best] = -np.inf
    return sorted(chosen)


@pytest.mark.parametrize("scores, forced, k, expected", [
    ([5, 7, 7], [], 1, [1]),
    ([9, 0, 0, 0, 8], [4, 1], 1, [0, 1, 4]),
    ([1, 2, 3], [], 10, [0, 1, 2]),
    ([1, 2, 3], [2, 2], 1, [1, 2, 2]),
    ([1, 2, 3], [-1], 1, [-1, 1]),
    ([1, 2, 3], [], 0, []),
    ([1, 2, 3], [], -2, []),
    ([1, -np.inf, 3], [], 3, [0, 2]),
    # range(k_) semantics for counts beyond 64 bits: all or nothing
    ([1, 2, 3], [], 2**70, [0, 1, 2]),
    ([1, 2, 3], [1], 2**64, [0, 1, 2]),
    ([1, 2, 3], [], 2**63, [0, 1, 2]),
    ([1, 2, 3], [], np.uint64(2**64 - 1), [0, 1, 2]),
    ([1, 2, 3], [], -2**70, []),
    ([1, 2, 3], [], -2**63 - 1, []),
])
def test_find_k_top_indices(scores, forced, k, expected):
    assert picks(scores, forced, k) == expected


@pytest.mark.parametrize("seed", range(20))
def test_find_k_top_indices_against_reference(seed):
    rng = np.random.default_rng(seed)
    scores = list(rng.integers(0, 5, 12).astype(float))
    forced = list(rng.choice(12, rng.integers(0, 4), replace=False))
    k = int(rng.integers(0, 14))
    assert picks(scores, forced, k) == reference_picks(scores, forced, k)


def test_find_k_top_indices_leaves_scores_alone():
    scores = [3.0, 1.0, 2.0]
    picks(scores, [0], 1)
    assert scores == [3.0, 1.0, 2.0]


def test_find_k_top_indices_errors():
    with pytest.raises(TypeError):
        picks([1, 2, 3], [], 1.0)
    with pytest.raises(IndexError):
        picks([1, 2, 3], [3], 1)


@pytest.mark.parametrize("scores, expected", [
    ([np.nan, 1.0, 2.0], [1, 2]),  # NaN at position 0 is not preferred
    ([1.0, np.nan, 2.0], [0, 2]),
    ([np.nan, np.nan, 2.0], [0, 2]),  # NaN counts, but last
])
def test_nan_importance_ranks_lowest(scores, expected):
    assert picks(scores, [], 2, cls=varnel.FS2) == expected


# --- FS1 -----------------------------------------------------------------------------

@pytest.fixture(scope="module")
def classification():
    rng = np.random.default_rng(0)
    y = rng.integers(0, 2, 300)
    X = rng.normal(size=(300, 10))
    X[:, 3] += 3 * y  # strong
    X[:, 7] += 1 * y  # weaker
    X[:, 5] = 1.0  # constant: NaN score under f_classif
    return X, y


def test_fs1_counts(classification):
    X, y = classification
    assert varnel.FS1([], 1, "classification").fit(X, y).cols_to_keep_final_ == [3]
    fs = varnel.FS1([0, 1, 2], 0.5, "classification").fit(X, y)
    assert fs.k_ == 3 and type(fs.k_) is int
    assert varnel.FS1([], 0.01, "classification").fit(X, y).k_ == 0
    assert varnel.FS1([], 2, "classification").fit(X, y).cols_to_keep_final_ == [3, 7]


def test_fs1_mean_rule_ignores_nan_scores(classification):
    X, y = classification
    with np.errstate(all="ignore"):
        fs = varnel.FS1([], 0, "classification").fit(X, y)
    scores = SelectKBest(f_classif, k="all").fit(X, y).scores_
    assert np.isnan(scores[5])
    finite = scores[~np.isnan(scores)]
    assert fs.k_ == int((finite > finite.mean()).sum()) > 0
    assert 3 in fs.cols_to_keep_final_ and 5 not in fs.cols_to_keep_final_


def test_fs1_mean_rule_example(monkeypatch):
    class Fitted:
        scores_ = np.array([1.0, 2.0, 3.0, 10.0])

    class Selector:
        def __init__(self, score_func, k):
            pass

        def fit(self, X, y):
            return Fitted()

    monkeypatch.setattr(varnel, "SelectKBest", Selector)
    fs = varnel.FS1([], 0, "regression").fit(np.zeros((3, 4)), None)
    assert fs.k_ == 1 and fs.cols_to_keep_final_ == [3]


@pytest.mark.parametrize("ptype, func", [("classification", f_classif),
                                         ("Classification", f_regression),
                                         (None, f_regression)])
def test_fs1_score_function(ptype, func, classification, monkeypatch):
    X, y = classification
    seen = []

    def spy(score_func, k):
        seen.append((score_func, k))
        return SelectKBest(score_func, k=k)

    monkeypatch.setattr(varnel, "SelectKBest", spy)
    with np.errstate(all="ignore"):
        varnel.FS1([], 1, ptype).fit(X, y)
    assert seen == [(func, "all")]


def test_fs1_transform_and_protocol(classification):
    X, y = classification
    fs = varnel.FS1([0, 0], 1, "classification")
    out = fs.fit(X, y).transform(X)
    np.testing.assert_array_equal(out, X[:, [0, 0, 3]])
    assert out.base is not X
    params = fs.get_params()
    assert list(params) == ["cols_ids_must_keep", "additional_col_count_to_keep", "ptype"]
    assert fs.name == "FS1" and fs.uid == fs.long_name and fs.uid.startswith("FS1-")
    twin = clone(fs)
    assert twin.get_params() == params and not hasattr(twin, "k_")
    assert pickle.loads(pickle.dumps(fs)).cols_to_keep_final_ == fs.cols_to_keep_final_
    assert copy.deepcopy(fs).k_ == fs.k_
    np.testing.assert_array_equal(fs.fit_transform(X, y), out)
    pipe = make_pipeline(varnel.FS1([], 1, "classification"))
    assert pipe.fit_transform(X, y).shape == (300, 1)


def test_fs1_nothing_selected(classification):
    X, y = classification
    fs = varnel.FS1([], 0.01, "classification").fit(X, y)
    assert fs.cols_to_keep_final_ == []
    assert fs.transform(X).shape == (300, 0)


def test_fs_transform_failure_report(capsys, classification):
    X, y = classification
    fs = varnel.FS1([9], 0.01, "classification").fit(X, y)
    with pytest.raises(IndexError):
        fs.transform(X[:, :4])
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("Error in executing FS")
    assert lines[1:] == ["columns to keep[9]", "# of columns in df : 4"]
    with pytest.raises(AttributeError):
        varnel.FS1([], 1, "classification").transform(X)
    assert capsys.readouterr().out.startswith("Error in executing FS")


def test_fs1_bad_input_leaves_caller_data(classification):
    X, y = classification
    before = X.copy()
    with pytest.raises(ValueError):
        varnel.FS1([], 1, "classification").fit(X, y[:10])
    with pytest.raises(TypeError):
        varnel.FS1([], None, "classification").fit(X, y)
    with pytest.raises(TypeError):
        varnel.FS1([], 2.5, "classification").fit(X, y)
    np.testing.assert_array_equal(X, before)


# --- FS2 -----------------------------------------------------------------------------

class Importances:
    """A model whose importances are fixed; records how it was built."""
    built_with = None

    def __init__(self, random_state=None, importances=(0.1, 0.5, 0.2, 0.2)):
        Importances.built_with = random_state
        self.random_state = random_state
        self.importances = importances

    def fit(self, X, y):
        self.feature_importances_ = np.array(self.importances)
        return self


def test_fs2_with_class_and_instance():
    X, y = np.zeros((4, 4)), np.arange(4)
    fs = varnel.FS2([], 1, "regression", Importances).fit(X, y)
    assert Importances.built_with == 7
    assert fs.cols_to_keep_final_ == [1] and not hasattr(fs, "eval_algo_")
    model = Importances(importances=(np.nan, 0.1, 0.3, 0.2))
    fs = varnel.FS2([3], 1, "regression", model).fit(X, y)
    assert fs.cols_to_keep_final_ == [2, 3]
    assert not hasattr(model, "feature_importances_")
    assert list(fs.get_params()) == [
        "cols_ids_must_keep", "additional_col_count_to_keep", "ptype", "eval_algo"]


@pytest.mark.parametrize("count", [2**70, 2**64, -2**70])
@pytest.mark.parametrize("make", [
    lambda count: varnel.FS1([], count, "classification"),
    lambda count: varnel.FS1([2], count, "regression"),
    lambda count: varnel.FS2([], count, "classification", Importances),
], ids=["FS1", "FS1-forced", "FS2"])
def test_counts_beyond_64_bits(make, count, classification):
    # A huge count keeps every column; a huge negative one takes the mean
    # rule, as any count of 0 or less does.
    X, y = classification
    X = X[:, :4]
    with np.errstate(all="ignore"):
        fs = make(count).fit(X, y)
        below = make(0).fit(X, y)
    assert fs.k_ == (count if count > 0 else below.k_)
    expected = [0, 1, 2, 3] if count > 0 else below.cols_to_keep_final_
    assert fs.cols_to_keep_final_ == expected
    np.testing.assert_array_equal(fs.transform(X), X[:, expected])


def test_fs2_mean_rule_with_nan_importance():
    X, y = np.zeros((4, 4)), np.arange(4)
    model = Importances(importances=(np.nan, 0.1, 0.9, 0.2))
    fs = varnel.FS2([], 0, "regression", model).fit(X, y)
    assert fs.k_ == 1 and fs.cols_to_keep_final_ == [2]


def test_fs2_importances_that_are_not_numbers_raise_numpys_error():
    X, y = np.zeros((4, 4)), np.arange(4)
    model = Importances(importances=("a", "b", "c", "d"))
    with pytest.raises(ValueError, match="could not convert string to float"):
        varnel.FS2([], 0, "regression", model).fit(X, y)


def test_fs2_failure_keeps_model():
    class Broken(Importances):
        def fit(self, X, y):
            raise RuntimeError("no")

    fs = varnel.FS2([], 1, "regression", Broken)
    with pytest.raises(RuntimeError):
        fs.fit(np.zeros((2, 2)), [0, 1])
    assert isinstance(fs.eval_algo_, Broken)


def test_fs2_real_model():
    from sklearn.ensemble import RandomForestClassifier
    rng = np.random.default_rng(1)
    y = rng.integers(0, 2, 200)
    X = rng.normal(size=(200, 5))
    X[:, 2] += 4 * y
    fs = varnel.FS2([], 1, "classification", RandomForestClassifier).fit(X, y)
    assert fs.cols_to_keep_final_ == [2]


# --- FS3 -----------------------------------------------------------------------------

@pytest.mark.parametrize("remove, kept", [
    ([], [0, 1, 2, 3]), ([1, 3], [0, 2]), ([3, 1], [0, 2]), ([2.0], [0, 1, 3]),
    ([0, 1, 2, 3], []),
])
def test_fs3(remove, kept):
    X = np.arange(12).reshape(3, 4)
    fs = varnel.FS3(remove)
    assert fs.fit(X, None) is fs
    out = fs.transform(X)
    np.testing.assert_array_equal(out, X[:, kept])
    assert out.shape == (3, len(kept)) and not np.shares_memory(out, X)


@pytest.mark.parametrize("remove", [[1, 1], [4], [-1]])
def test_fs3_errors(remove):
    with pytest.raises(ValueError):
        varnel.FS3(remove).transform(np.zeros((2, 4)))


@pytest.mark.parametrize("X, ndim", [(np.zeros(4), 1), (np.zeros((2, 4, 1)), 3), (np.float64(1.0), 0)])
def test_fs3_reads_a_matrix_only(X, ndim):
    with pytest.raises(ValueError, match=re.escape(
            f"FS3.transform expects a two-dimensional matrix; got {ndim} dimension(s)")):
        varnel.FS3([0]).transform(X)


def test_fs3_protocol():
    fs = varnel.FS3((1,))
    assert fs.get_params() == {"colids_to_remove": (1,)}
    assert not hasattr(fs, "uid")
    assert fs.fit_transform(np.zeros((2, 3))).shape == (2, 2)
