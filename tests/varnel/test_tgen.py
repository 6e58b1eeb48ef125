"""TGen, the n-ary transform: construction, eligibility per argument position,
enumeration against a brute-force oracle, a capped single position,
estimator fits, result normalisation, naming and column descriptions, object
matrices. What every generating transform promises is in
test_transform_contract.py."""
import copy
import itertools
import uuid
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.sparse
import sklearn.base
from sklearn.preprocessing import StandardScaler

from kestro_libs.taviron.transforms import zorvel
from kestro_libs.taviron.transforms.varnel import TGen, TransformBase, resolve_basic_datatypes
from kestro_libs.utils import prandel
from support.tgraph import RecordingGraph


class GroupMean:
    """Mean of the second column per key of the first; NaN for unseen keys
    (the shape of the catalogue's group-by estimators)."""

    def fit(self, X):
        frame = pd.DataFrame({"k": X[:, 0], "v": X[:, 1]})
        self.means_ = frame.groupby("k")["v"].mean()
        return self

    def transform(self, X):
        return pd.Series(X[:, 0]).map(self.means_)


class FitReturnsNone:
    def fit(self, X):
        self.seen_ = X.copy()

    def transform(self, X):
        return X.sum(axis=1)


class FitOnly:
    def fit(self, X):
        return self


def add(a, b):
    return a + b


def meta(X):
    n = X.shape[1]
    return [f"c{j}" for j in range(n)], [X.dtype] * n


def fitted(fun, X, arg_count=2, datatypes=None, constraints=None, name="g", **kwargs):
    datatypes = datatypes or [["numeric"] for _ in range(arg_count)]
    constraints = constraints or [[] for _ in range(arg_count)]
    t = TGen(fun, name, arg_count, datatypes, constraints, **kwargs)
    return t.fit(X, None, *meta(X))


# --- construction -------------------------------------------------------------------

def test_identity_and_defaults():
    t = TGen(add, None, 2, [["numeric"], ["numeric"]], [[], []])
    assert t.name == "add" and t.transform_type == "A"
    assert t.uid.startswith("Tgen-None_") and uuid.UUID(t.uid[len("Tgen-None_"):]).version == 4
    assert t.long_name == t.uid
    assert t.get_params()["arg_count"] == 2
    assert repr(t).startswith("kestro_libs.taviron.transforms.varnel.TGen(fun = ")
    clone = sklearn.base.clone(t)
    assert clone.fun is add and clone.name == "add"


@pytest.mark.parametrize("fun, kind", [
    (StandardScaler, "B"), (StandardScaler(), "B"), (GroupMean, "B"),
    (add, "A"), (np.multiply, "A"), (FitOnly(), "A")])
def test_transform_type(fun, kind):
    assert TGen(fun, "x", 1, [["numeric"]], [[]]).transform_type == kind


def test_attribute_lookup_errors_other_than_missing_propagate():
    class Broken:
        @property
        def fit(self):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        TGen(Broken(), "x", 1, [["numeric"]], [[]])


@pytest.mark.parametrize("arg_count, datatypes, constraints, message", [
    (0, [], [], "Need at least 1 argument. Provided 0"),
    (2, [["numeric"]], [[], []],
     r"Argument count does not match datatype_list \(1\) or fc_list \(2\)"),
    (2, [["numeric"], ["int"]], [[]],
     r"Argument count does not match datatype_list \(2\) or fc_list \(1\)"),
])
def test_argument_checks(arg_count, datatypes, constraints, message):
    with pytest.raises(ValueError, match=message):
        TGen(add, "g", arg_count, datatypes, constraints)


def test_instance_without_name_needs_a_name_argument():
    with pytest.raises(AttributeError):
        TGen(StandardScaler(), None, 1, [["numeric"]], [[]])


# --- candidates ---------------------------------------------------------------------

def test_example_enumeration():
    X = np.zeros((4, 3))
    t = TGen(add, "g", 2, [["numeric"], ["int"]], [[], []])
    t.fit(X, None, ["a", "b", "c"], ["int64", "int32", "float64"])
    assert t.candidates_ == [(0, 1), (1, 0), (2, 0), (2, 1)]
    assert all(type(i) is int for c in t.candidates_ for i in c)


def brute_force(eligible_per_position):
    return [c for c in itertools.product(*eligible_per_position) if len(set(c)) == len(c)]


@pytest.mark.parametrize("seed", range(6))
def test_enumeration_matches_brute_force(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 7))
    arg_count = int(rng.integers(1, 4))
    dtypes = list(rng.choice(["int64", "float64", "float32"], n))
    choices = [["numeric"], ["int"], ["float"], ["float32"], ["int64", "float32"]]
    datatypes = [choices[int(rng.integers(len(choices)))] for _ in range(arg_count)]
    t = TGen(add, "g", arg_count, datatypes, [[] for _ in range(arg_count)])
    t.fit(np.zeros((3, n)), None, [f"c{j}" for j in range(n)], dtypes)
    eligible = [[j for j in range(n) if dtypes[j] in resolve_basic_datatypes(d)]
                for d in datatypes]
    expected = brute_force(eligible)
    assert t.candidates_ == sorted(expected)
    assert t.get_candidates_space_descriptor(np.zeros((3, n)), t.col_names,
                                             t.col_dtypes).get_size() == len(expected)


def test_graph_cache_answers_and_shared_entries():
    calls = []

    def pred(column):
        calls.append(column.copy())
        return True
    X = np.arange(12.0).reshape(4, 3)
    graph = RecordingGraph(cache={("pred", "c1"): False})
    t = fitted(add, X, constraints=[[pred], [pred]], tgraph=graph)
    # Column c1 is rejected from the cache without calling the predicate;
    # both positions share one cache entry per column.
    assert t.candidates_ == [(0, 2), (2, 0)]
    assert len(calls) == 2
    np.testing.assert_array_equal(calls[0], X[:, 0])
    assert graph.cache == {("pred", "c0"): True, ("pred", "c1"): False, ("pred", "c2"): True}


def test_without_graph_predicates_are_asked_on_every_scan():
    calls = []

    def pred(column):
        calls.append(1)
        return True
    X = np.ones((3, 2))
    fitted(add, X, arg_count=1, constraints=[[pred]])
    # descriptor at fit, the enumeration and the descriptor it compares against
    assert len(calls) == 3 * 2


def test_inconsistent_predicate_fails_the_size_check():
    answers = iter([True, True, True, False, True, True])

    def flaky(column):
        return next(answers)
    X = np.ones((3, 2))
    with pytest.raises(AssertionError):
        fitted(add, X, arg_count=1, constraints=[[flaky]])


def test_name_dependent_predicates_get_named_series():
    X = np.column_stack([np.arange(1, 31) * 7, np.arange(1, 31) * 10**9,
                         np.arange(31, 61) * 10**9]).astype(np.int64)
    t = TGen(zorvel.speed, "speed", 3, [["numeric"], ["int64"], ["int64"]],
             [[prandel.is_distance], [prandel.is_epoch], [prandel.is_epoch]])
    t.fit(X, None, ["trip_distance", "pickup_time", "dropoff_time"], [X.dtype] * 3)
    assert t.candidates_ == [(0, 1, 2), (0, 2, 1)]
    out = t.transform(X, return_new_cols_only=True)
    expected = zorvel.speed(pd.Series(X[:, 0]), pd.Series(X[:, 1]), pd.Series(X[:, 2]))
    np.testing.assert_allclose(out[:, 0], np.nan_to_num(np.asarray(expected, float),
                                                        posinf=0, neginf=0))


# --- cap ------------------------------------------------------------------------------

def test_capped_single_position_gives_one_element_tuples():
    X = np.arange(20.0).reshape(4, 5)
    t = fitted(np.sqrt, X, arg_count=1, tgraph=RecordingGraph(max_feature_generate_one_node=2))
    assert len(t.candidates_) == 2 and all(len(c) == 1 for c in t.candidates_)
    out = t.transform(X, return_new_cols_only=True)
    np.testing.assert_allclose(out, np.sqrt(X[:, [c[0] for c in t.candidates_]]))


# --- estimators -----------------------------------------------------------------------

def test_estimator_per_candidate_on_columns_in_argument_order():
    X = np.random.default_rng(3).normal(size=(10, 3))
    t = fitted(FitReturnsNone, X)
    assert len(t.tobjects_) == len(t.candidates_) == 6
    for est, cand in zip(t.tobjects_, t.candidates_):
        assert isinstance(est, FitReturnsNone)  # fit returned None: the instance is kept
        np.testing.assert_array_equal(est.seen_, X[:, list(cand)])
    out = t.transform(X, return_new_cols_only=True)
    np.testing.assert_allclose(out, np.column_stack([X[:, list(c)].sum(1)
                                                     for c in t.candidates_]))


def test_estimator_instances_are_deep_copied():
    X = np.random.default_rng(4).normal(size=(10, 2))
    proto = StandardScaler()
    t = fitted(proto, X)
    assert not hasattr(proto, "mean_")
    assert t.tobjects_[0] is not t.tobjects_[1]
    np.testing.assert_allclose(t.tobjects_[1].mean_, X[:, [1, 0]].mean(0))
    out = t.transform(X, return_new_cols_only=True)
    assert t.new_column_names_ == ["g_0(c0___c1___)", "g_1(c0___c1___)",
                                   "g_0(c1___c0___)", "g_1(c1___c0___)"]
    np.testing.assert_allclose(out[:, 2:], StandardScaler().fit_transform(X[:, [1, 0]]))


def test_group_by_estimator_with_unseen_keys():
    train = np.array([[1, 10.0], [1, 20.0], [2, 5.0], [2, 7.0]])
    test = np.array([[1, 0.0], [3, 0.0], [2, 1.0], [4, 2.0]])
    t = TGen(GroupMean, "groupbymean", 2, [["numeric"], ["numeric"]], [[], []])
    t.fit(train, None, ["key", "value"], [train.dtype] * 2)
    out = t.transform(test, return_new_cols_only=True)
    # keys 3 and 4 were not seen: NaN, cleaned to 0
    np.testing.assert_array_equal(out[:, 0], [15.0, 0.0, 6.0, 0.0])
    assert t.new_column_names_[0] == "groupbymean(key___value___)"


# --- results, naming, descriptions ----------------------------------------------------

N = 4
COL = np.arange(1.0, N + 1)


@pytest.mark.parametrize("result, width", [
    (COL, 1),
    (COL[:, None], 1),
    (np.column_stack([COL, COL * 2, COL * 3]), 3),
    (np.empty((N, 0)), 0),
    (pd.Series(COL), 1),
    (pd.DataFrame({"p": COL, "q": -COL}), 2),
    ((pd.Series(COL), pd.Series(COL * 2), pd.Series(COL * 3)), 3),  # every item is kept
    ((COL, np.column_stack([COL, COL])), 3),
    (scipy.sparse.csr_matrix(np.column_stack([COL, 0 * COL])), 2),
    (scipy.sparse.csc_matrix(np.column_stack([COL, 0 * COL])), 2),
])
def test_result_kinds(result, width):
    X = np.ones((N, 2))
    t = fitted(lambda a, b: copy.deepcopy(result), X, name="f")
    out = t.transform(X, return_new_cols_only=True)
    assert out.shape == (N, 2 * width)
    assert len(t.new_column_names_) == len(t.new_column_dtypes_) == 2 * width
    if width == 1:
        assert t.new_column_names_ == ["f(c0___c1___)", "f(c1___c0___)"]
        assert all("output_index" not in d["parameter"][0]
                   for d in t.new_column_as_json_objects_)
    elif width:
        assert t.new_column_names_[:width] == [f"f_{j}(c0___c1___)" for j in range(width)]
        assert [d["parameter"][0] for d in t.new_column_as_json_objects_[:width]] == [
            {"output_index": j} for j in range(width)]
        assert all(d["functionName"] == "f" for d in t.new_column_as_json_objects_)
    expected = np.asarray(result.toarray() if scipy.sparse.issparse(result) else
                          np.column_stack(result) if isinstance(result, tuple) else result,
                          dtype=float).reshape(N, -1)
    np.testing.assert_array_equal(out[:, :width], expected)


class Counter:
    """A callable object with state: every candidate gets its own copy."""

    def __init__(self):
        self.calls = 0

    def __call__(self, a, b):
        self.calls += 1
        return a * 0 + self.calls


def test_callable_objects_are_copied_per_candidate_and_overrides_are_honoured():
    X = np.ones((N, 3))
    counter = Counter()
    t = fitted(counter, X)
    out = t.transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(out, np.ones((N, 6)))     # each copy called once
    assert counter.calls == 0

    asked = []

    class Tracing(TGen):
        def get_obj_clone_or_new_class_obj(self, class_or_obj):
            asked.append(class_or_obj)
            return super().get_obj_clone_or_new_class_obj(class_or_obj)

    traced = Tracing(np.multiply, "m", 2, [["numeric"], ["numeric"]], [[], []])
    traced.fit(X, None, *meta(X)).transform(X)
    assert asked == [np.multiply] * 6


def test_unknown_result_kind_raises():
    X = np.ones((N, 2))
    t = fitted(lambda a, b: [1, 2, 3, 4], X)
    with pytest.raises(AttributeError):
        t.transform(X)


def test_descriptions_nest_the_stored_input_nodes():
    X = np.ones((N, 3))
    t = fitted(add, X)
    t.transform(X)
    d = t.new_column_as_json_objects_[t.candidates_.index((2, 0))]
    assert d == {"functionName": "g", "type": "function",
                 "parameter": [{"featureName": "c2", "type": "feature"},
                               {"featureName": "c0", "type": "feature"}]}
    assert d["parameter"][0] is t.col_as_json_objects_[2]
    assert list(d) == ["functionName", "type", "parameter"]


def test_names_in_argument_order_and_helpers():
    t = TGen(add, "speed", 3, [["numeric"]] * 3, [[]] * 3)
    assert t.combined_param_name((3, 0, 1), ["a", "b", "c", "d"]) == "d___a___b___"
    assert t.combined_param_name((), ["a"]) == ""
    assert t.namestr(add, {"x": add, "y": 1, "z": add}) == ["x", "z"]
    s = [pd.Series([1, 2]), pd.Series([3, 4])]
    frame = TGen.get_df_from_tuple_of_series(s)
    assert list(frame.columns) == ["0", "1"] and s[1].name == "1"


def test_int_results_keep_their_dtype():
    X = np.arange(8).reshape(4, 2)
    t = TGen(zorvel.hash_pair, "pair", 2, [["int"], ["int"]], [[], []])
    t.fit(X, None, ["a", "b"], [X.dtype] * 2)
    out = t.transform(X, return_new_cols_only=True)
    assert t.new_column_dtypes_ == [np.dtype("int64")] * 2
    np.testing.assert_array_equal(out[:, 0], zorvel.hash_pair(pd.Series(X[:, 0]),
                                                              pd.Series(X[:, 1])))


def test_metadata_fallbacks_and_write_back():
    X = np.ones((3, 2))
    t = TGen(add, "g", 2, [["numeric"], ["numeric"]], [[], []], col_names=["p", "q"],
             col_dtypes=[X.dtype] * 2)
    t.fit(X)
    assert t.col_names_ == ["p", "q"]
    assert t.col_as_json_objects_ == [{"featureName": "p", "type": "feature"},
                                      {"featureName": "q", "type": "feature"}]
    t.fit(X, None, ["r", "s"])
    assert t.col_names == ["r", "s"] and t.get_params()["col_names"] == ["r", "s"]
    assert t.col_as_json_objects is None


def test_errors_pass_through():
    X = np.ones((3, 2))

    def bad(a, b):
        raise ZeroDivisionError("inner")
    t = fitted(bad, X)
    with pytest.raises(ZeroDivisionError, match="inner"):
        t.transform(X)
    with pytest.raises(AttributeError):
        TGen(add, "g", 1, [["numeric"]], [[]]).transform(X)
    with pytest.raises(IndexError):
        fitted(add, np.ones((3, 3))).transform(np.ones((3, 2)))


# --- object matrices (a mixed frame's values) --------------------------------------------

def mixed_frame(rows, key_count, seed):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "fare": rng.uniform(2.0, 60.0, rows),
        "passengers": rng.integers(1, key_count + 1, rows),
        "tip": rng.normal(3.0, 1.0, rows).round(1),
        "city": rng.choice(["north", "south"], rows),  # text: to_numpy() gives objects
    })


def catalogue_fit_transform(name, train, test):
    obj = TransformBase.GetTransformObj(name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        obj.fit(train.to_numpy(), None, list(train.columns), list(train.dtypes))
        out = obj.transform(test.to_numpy(), return_new_cols_only=True)
    return obj, out


@pytest.mark.parametrize("name", ["groupbymean", "groupbymin", "groupbymax", "groupbymedian",
                                  "groupbystd", "nxor"])
def test_catalogue_estimator_rows_on_an_object_matrix_match_the_float_matrix(name):
    train = mixed_frame(200, 4, seed=21)
    test = mixed_frame(80, 6, seed=22)  # passengers 5 and 6 were never seen at fit
    assert train.to_numpy().dtype == object
    numeric = ["fare", "passengers", "tip"]
    before = test.to_numpy().copy()

    got, out = catalogue_fit_transform(name, train, test)
    want, expected = catalogue_fit_transform(name, train[numeric], test[numeric])

    assert got.candidates_ == want.candidates_ and got.candidates_
    assert got.new_column_names_ == want.new_column_names_
    assert got.new_column_dtypes_ == want.new_column_dtypes_
    assert out.dtype == expected.dtype == np.float64
    np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(test.to_numpy(), before)
    if name.startswith("groupby"):
        by_passengers = [i for i, c in enumerate(got.candidates_) if c[0] == 1]
        assert by_passengers
        unseen = test["passengers"].to_numpy() > 4
        assert (out[unseen][:, by_passengers] == 0).all()


class Recording:
    """Keeps the matrices it is fitted on and applied to."""

    def fit(self, X):
        self.fitted_on_ = X.copy()

    def transform(self, X):
        self.applied_to_ = X.copy()
        return np.zeros(len(X))


def test_estimators_get_numeric_columns_in_their_recorded_dtypes():
    frame = pd.DataFrame({
        "n": np.array([3, 1, 2, 1], dtype=np.int64),
        "x": [0.5, 1.5, -2.0, 4.0],
        "m": np.array([7, 8, 9, 10], dtype=np.int32),
        "s": pd.Series(["a", "b", "c", "d"], dtype=object),
    })
    X = frame.to_numpy()
    before = X.copy()
    t = TGen(Recording, "r", 2, [["numeric"], ["numeric", "object"]], [[], []])
    t.fit(X, None, list(frame.columns), list(frame.dtypes))
    t.transform(X)
    assert (0, 3) in t.candidates_ and (0, 2) in t.candidates_
    for estimator, candidate in zip(t.tobjects_, t.candidates_):
        # What the frame's own values give for these columns: their common
        # numeric dtype, or objects when a text column is among them.
        want = frame.iloc[:, list(candidate)].to_numpy()
        for seen in (estimator.fitted_on_, estimator.applied_to_):
            assert seen.dtype == want.dtype, candidate
            np.testing.assert_array_equal(seen, want)
    np.testing.assert_array_equal(X, before)
