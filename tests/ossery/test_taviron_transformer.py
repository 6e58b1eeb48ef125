"""Parameters, representation, candidate reduction, cloning and column
assembly of the engine's base class."""
import random

import numpy as np
import pytest
import scipy.special
from sklearn.preprocessing import StandardScaler

from kestro_libs.taviron.transforms.ossery import TavironTransformer
from support.tgraph import RecordingGraph
from support.transforms import NoParams, Scale


class TA1(TavironTransformer):
    def __init__(self, fun, name, datatypes, feat_constraints, tgraph=None, apply_all=True,
                 col_names=None, col_dtypes=None, col_as_json_objects=None):
        self.fun = fun
        self.name = name
        self.datatypes = datatypes
        self.feat_constraints = feat_constraints
        self.tgraph = tgraph
        self.apply_all = apply_all
        self.col_names = col_names
        self.col_dtypes = col_dtypes
        self.col_as_json_objects = col_as_json_objects


TA1.__module__ = "kestro_libs.taviron.transforms.varnel"


class Tproxy(TavironTransformer):
    def __init__(self, trobj):
        self.trobj = trobj


Tproxy.__module__ = "kestro_libs.taviron.transforms.varnel"


class Holder(TavironTransformer):
    def __init__(self, value):
        self.value = value


class Text(str):
    pass


LOG_LINE = ("kestro_libs.taviron.transforms.varnel.TA1(fun = numpy.log, name = 'log', "
            "datatypes = ['numeric'], feat_constraints = [], tgraph = None, apply_all = True, "
            "col_names = None, col_dtypes = None, col_as_json_objects = None)")


def log_transform():
    return TA1(np.log, "log", ["numeric"], [])


def test_get_params_follows_constructor_order_and_keeps_objects():
    datatypes = ["numeric"]
    t = TA1(np.log, "log", datatypes, [])
    params = t.get_params()
    assert list(params) == ["fun", "name", "datatypes", "feat_constraints", "tgraph", "apply_all",
                            "col_names", "col_dtypes", "col_as_json_objects"]
    assert params["datatypes"] is datatypes
    assert t.get_params(deep=False) == params
    assert NoParams().get_params() == {}


def test_missing_parameter_attribute_raises_key_error():
    t = log_transform()
    del t.datatypes
    with pytest.raises(KeyError, match="datatypes"):
        t.get_params()
    with pytest.raises(KeyError, match="datatypes"):
        repr(t)


def test_set_params_is_refused():
    t = log_transform()
    with pytest.raises(NotImplementedError, match="^set_params not implemented yet$"):
        t.set_params(name="other")
    assert t.name == "log"


def test_representation_of_a_transform_and_a_wrapper():
    assert repr(log_transform()) == LOG_LINE
    proxy_line = "kestro_libs.taviron.transforms.varnel.Tproxy(trobj=" + LOG_LINE + ")"
    assert repr(Tproxy(log_transform())) == proxy_line
    assert TavironTransformer._get_repr(log_transform()) == LOG_LINE
    assert repr(NoParams()) == "support.transforms.NoParams()"


@pytest.mark.parametrize("value, shown", [
    (np.log, "value = numpy.log"),
    (scipy.special.expit, "value = numpy.expit"),
    ("log", "value = 'log'"),
    (Text("log"), "value = log"),
    (3, "value = 3"),
    (None, "value = None"),
    (True, "value = True"),
    (["a", "b"], "value = ['a', 'b']"),
    (StandardScaler(),
     "value=sklearn.preprocessing._data.StandardScaler(copy = True, with_mean = True, with_std = True)"),
    (StandardScaler, "value = <class 'sklearn.preprocessing._data.StandardScaler'>"),
])
def test_representation_of_values(value, shown):
    assert repr(Holder(value)) == f"{Holder.__module__}.Holder({shown})"


def test_failing_get_params_lookup_counts_as_absent():
    class Shy:
        def __getattr__(self, name):
            raise RuntimeError("no attributes here")

        def __str__(self):
            return "shy"

    assert repr(Holder(Shy())).endswith("Holder(value = shy)")


CANDIDATES = ["a", "b", "c", "d", "e"]


@pytest.mark.parametrize("limit", [None, True, 3.0, 5, 6, np.bool_(True)])
def test_list_reduction_keeps_the_same_list(limit):
    assert TavironTransformer().reduce_count_of_candidates(CANDIDATES, limit) is CANDIDATES


@pytest.mark.parametrize("limit", [3, np.int64(3), np.int32(3), np.uint8(3)])
def test_list_reduction_samples_in_input_order(limit):
    kept = TavironTransformer().reduce_count_of_candidates(CANDIDATES, limit)
    assert len(kept) == 3 and kept is not CANDIDATES
    assert kept == sorted(kept, key=CANDIDATES.index)
    assert set(kept) <= set(CANDIDATES)


def test_list_reduction_edges():
    t = TavironTransformer()
    assert t.reduce_count_of_candidates(CANDIDATES, 0) == []
    with pytest.raises(ValueError):
        t.reduce_count_of_candidates(CANDIDATES, -1)
    with pytest.raises(TypeError):
        t.reduce_count_of_candidates(5, 1)


def test_reduction_follows_the_seeded_generator():
    t = TavironTransformer()
    random.seed(11)
    first = t.reduce_count_of_candidates(list(range(100)), 10)
    random.seed(11)
    assert t.reduce_count_of_candidates(list(range(100)), 10) == first


class Space:
    """A candidate space that records how it is queried."""

    def __init__(self, size):
        self.size = size
        self.size_calls = 0
        self.fetched = []

    def get_size(self):
        self.size_calls += 1
        return self.size

    def get_candidate(self, index):
        self.fetched.append(index)
        return (index, index + 1)


@pytest.mark.parametrize("size, limit", [(4, None), (4, 4), (4, 3.0), (10, False)])
def test_descriptor_reduction_not_applied(size, limit):
    space = Space(size)
    assert TavironTransformer().reduce_count_of_candidates_from_search_space_descriptor(space, limit) is None
    assert space.fetched == []


def test_descriptor_reduction_fetches_only_the_sample():
    space = Space(10 ** 12)
    chosen = TavironTransformer().reduce_count_of_candidates_from_search_space_descriptor(space, 3)
    assert space.size_calls == 2
    assert space.fetched == sorted(set(space.fetched)) and len(space.fetched) == 3
    assert chosen == [(i, i + 1) for i in space.fetched]
    empty = Space(4)
    assert TavironTransformer().reduce_count_of_candidates_from_search_space_descriptor(empty, 0) == []


def test_cap_taken_from_the_transformation_graph():
    graph = RecordingGraph(max_feature_generate_one_node=2)
    kept = TavironTransformer().reduce_count_of_candidates_from_search_space_descriptor(
        Space(50), graph.max_feature_generate_one_node)
    assert len(kept) == 2
    assert TavironTransformer().reduce_count_of_candidates_from_search_space_descriptor(
        Space(50), RecordingGraph().max_feature_generate_one_node) is None


def test_clone_or_new_object():
    t = TavironTransformer()
    fresh = t.get_obj_clone_or_new_class_obj(StandardScaler)
    assert type(fresh) is StandardScaler
    given = StandardScaler()
    copied = t.get_obj_clone_or_new_class_obj(given)
    copied.fit(np.arange(6.0).reshape(3, 2))
    assert hasattr(copied, "mean_") and not hasattr(given, "mean_")
    assert t.get_obj_clone_or_new_class_obj(np.log) is np.log
    with pytest.raises(TypeError):
        t.get_obj_clone_or_new_class_obj(Scale)  # needs a factor


def test_column_assembly():
    X = np.arange(8.0).reshape(2, 4)
    one = np.array([[10], [11]], dtype=np.int64)
    two = np.array([[20, 21], [22, 23]], dtype=np.int64)
    T = TavironTransformer
    assert T.safe_computed_columns([], X, False) is X
    assert T.safe_computed_columns(None, X, 0) is X
    for empty in (T.safe_computed_columns([], X, True), T.safe_concat_columns([], X)):
        assert empty.shape == (2, 0) and empty.dtype == np.float32
    joined = T.safe_computed_columns([one, two], X, False)
    assert joined.tolist() == [[0, 1, 2, 3, 10, 20, 21], [4, 5, 6, 7, 11, 22, 23]]
    assert joined.dtype == np.float64
    only = T().safe_computed_columns([one, two], X, True)
    assert only.tolist() == [[10, 20, 21], [11, 22, 23]] and only.dtype == np.int64
    assert T.safe_concat_columns([one], X).tolist() == [[10], [11]]
    with pytest.raises(ValueError):
        T.safe_computed_columns([np.ones((3, 1))], X, False)
    with pytest.raises(ValueError):
        T.safe_computed_columns([np.ones(2)], X, True)
