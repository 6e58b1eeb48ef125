"""TransformBase.GetTransformObj: what each of the 41 names builds (checked
against an independent table), the lookups made at call time, the tolvane
import on every call, unknown names, and a handful of built transforms fitted
and applied end to end."""
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.cluster import FeatureAgglomeration
from sklearn.decomposition import PCA, FastICA
from sklearn.kernel_approximation import Nystroem
from sklearn.preprocessing import KBinsDiscretizer, MinMaxScaler, OneHotEncoder, StandardScaler

from kestro_libs.taviron.transforms import tolvane, varnel, zorvel
from kestro_libs.taviron.transforms.varnel import TA1, TA2, TAM, TB1, TGen, TransformBase
from kestro_libs.utils import prandel
from support.tgraph import RecordingGraph

P = prandel
NUM_NC = (["numeric"], [P.is_not_categorical])
FLT_NC = (["float"], [P.is_not_categorical])
INT_LT80 = (["int"], [P.is_lt80pc_unique_int])
EPOCH = (["int64"], [P.is_epoch])
LAT = (["float"], [P.is_latitude])
LON = (["float"], [P.is_longitude])

# name -> (class, first argument, argument positions as (datatypes, predicates)).
# A first argument that is a tuple (estimator class, keyword dict) stands for
# a new instance with those keywords.
EXPECTED = {
    "sqrt": (TA1, np.sqrt, [(["numeric"], [P.is_non_negative, P.is_not_categorical])]),
    "log": (TA1, np.log, [(["numeric"], [P.is_positive, P.is_not_categorical])]),
    "exp": (TA1, np.exp, [NUM_NC]),
    "round": (TA1, np.rint, [NUM_NC]),
    "square": (TA1, np.square, [NUM_NC]),
    "cube": (TA1, zorvel.cube, [NUM_NC]),
    "cbrt": (TA1, np.cbrt, [NUM_NC]),
    "tanh": (TA1, np.tanh, [FLT_NC]),
    "sin": (TA1, np.sin, [FLT_NC]),
    "cos": (TA1, np.cos, [FLT_NC]),
    "tan": (TA1, np.tan, [FLT_NC]),
    "abs": (TA1, np.absolute, [NUM_NC]),
    "sigmoid": (TA1, zorvel.sigmoid, [NUM_NC]),
    "freq": (TB1, tolvane.Frequency, [INT_LT80]),
    "product": (TA2, np.multiply, [NUM_NC, NUM_NC]),
    "sum": (TA2, np.add, [NUM_NC, NUM_NC]),
    "diff": (TA2, np.subtract, [NUM_NC, NUM_NC]),
    "min": (TA2, np.fmin, [NUM_NC, NUM_NC]),
    "max": (TA2, np.fmax, [NUM_NC, NUM_NC]),
    "divide": (TA2, np.true_divide, [NUM_NC, NUM_NC]),
    "onehot": (TB1, OneHotEncoder, [(["int"], [P.is_categorical, P.is_positive])]),
    "stdscaler": (TB1, StandardScaler, [NUM_NC]),
    "minmaxscaler": (TB1, MinMaxScaler, [NUM_NC]),
    "dtextr": (TA1, zorvel.date_extract, [EPOCH]),
    "pair": (TGen, zorvel.hash_pair, [INT_LT80, INT_LT80]),
    "pca": (TAM, (PCA, {}), []),
    "ica": (TAM, (FastICA, {"whiten": "arbitrary-variance"}), []),
    "nystroem": (TAM, (Nystroem, {"n_components": 10}), []),
    "featureagglomeration": (TAM, (FeatureAgglomeration, {}), []),
    "groupbymean": (TGen, tolvane.GroupByMean, [INT_LT80, NUM_NC]),
    "groupbystd": (TGen, tolvane.GroupByStd, [INT_LT80, NUM_NC]),
    "groupbymin": (TGen, tolvane.GroupByMin, [INT_LT80, NUM_NC]),
    "groupbymax": (TGen, tolvane.GroupByMax, [INT_LT80, NUM_NC]),
    "groupbymedian": (TGen, tolvane.GroupByMedian, [INT_LT80, NUM_NC]),
    "nxor": (TGen, tolvane.NXOR, [NUM_NC, NUM_NC]),
    "binning": (TGen, (KBinsDiscretizer, {"n_bins": 10, "encode": "ordinal",
                                          "strategy": "uniform", "subsample": None}),
                [NUM_NC]),
    "clusterdbscan": (TAM, tolvane.ClusterDBSCAN, []),
    "isoforestanomaly": (TAM, tolvane.IsolationForestAnomaly, []),
    "speed": (TGen, zorvel.speed, [(["numeric"], [P.is_distance]), EPOCH, EPOCH]),
    "distance": (TGen, zorvel.distance, [LAT, LON, LAT, LON]),
    "m_distance": (TGen, zorvel.m_distance, [LAT, LON, LAT, LON]),
}

NOT_IN_ALL_NAMES = ["exp", "tanh", "min", "onehot", "dtextr", "pair", "ica", "speed",
                    "distance", "m_distance"]


def first_argument(obj):
    return obj.tans_class if isinstance(obj, (TB1, TAM)) else obj.fun


def positions(obj):
    """The argument positions of a built transform as (datatypes, predicates)."""
    if isinstance(obj, (TA1, TB1)):
        return [(obj.datatypes, obj.feat_constraints)]
    if isinstance(obj, TA2):
        return [(obj.datatypes1, obj.feat_constraints1), (obj.datatypes2, obj.feat_constraints2)]
    if isinstance(obj, TGen):
        assert obj.arg_count == len(obj.datatypes_list) == len(obj.feat_constraints_list)
        return list(zip(obj.datatypes_list, obj.feat_constraints_list))
    return []


def test_the_table_has_41_names_with_the_stated_class_counts():
    assert len(EXPECTED) == 41
    counts = {}
    for cls, _, _ in EXPECTED.values():
        counts[cls] = counts.get(cls, 0) + 1
    assert counts == {TA1: 14, TA2: 6, TB1: 4, TAM: 6, TGen: 11}
    assert set(TransformBase.GetAllTransformNames()) | set(NOT_IN_ALL_NAMES) == set(EXPECTED)


@pytest.mark.parametrize("name", list(EXPECTED))
def test_each_name_builds_its_configured_transform(name):
    graph = RecordingGraph()
    cls, first, expected_positions = EXPECTED[name]
    obj = TransformBase.GetTransformObj(name, graph, False)
    assert type(obj) is cls
    assert obj.name == name
    assert obj.uid.startswith({TA1: "TA1-", TA2: "TA2-", TB1: "TB1-", TAM: "TAM-",
                               TGen: "Tgen-"}[cls] + name + "_")
    assert obj.tgraph is graph and obj.apply_all is False
    assert obj.col_names is None and obj.col_dtypes is None and obj.col_as_json_objects is None

    built_first = first_argument(obj)
    if isinstance(first, tuple):
        estimator_class, keywords = first
        assert type(built_first) is estimator_class
        assert built_first.get_params() == estimator_class(**keywords).get_params()
    else:
        assert built_first is first

    built = positions(obj)
    assert len(built) == len(expected_positions)
    for (datatypes, predicates), (want_types, want_predicates) in zip(built, expected_positions):
        assert type(datatypes) is list and datatypes == want_types
        assert type(predicates) is list
        assert [p.__name__ for p in predicates] == [p.__name__ for p in want_predicates]
        assert all(p is w for p, w in zip(predicates, want_predicates))
    if cls is TGen:
        assert obj.arg_count == len(expected_positions)
        assert obj.transform_type == ("A" if callable(first) and not hasattr(first, "fit")
                                      else "B")


@pytest.mark.parametrize("name", list(EXPECTED))
def test_two_calls_share_no_list_and_no_estimator_instance(name):
    a = TransformBase.GetTransformObj(name)
    b = TransformBase.GetTransformObj(name)
    assert a is not b and a.uid != b.uid
    lists_a = [lst for pos in positions(a) for lst in pos]
    lists_b = [lst for pos in positions(b) for lst in pos]
    every_list = lists_a + lists_b
    if isinstance(a, TGen):
        every_list += [a.datatypes_list, a.feat_constraints_list,
                       b.datatypes_list, b.feat_constraints_list]
    assert len({id(lst) for lst in every_list}) == len(every_list)
    first = EXPECTED[name][1]
    if isinstance(first, tuple):
        assert first_argument(a) is not first_argument(b)
    else:
        assert first_argument(a) is first_argument(b)


def test_defaults_are_no_graph_and_apply_all_true():
    obj = TransformBase.GetTransformObj("log")
    assert obj.tgraph is None and obj.apply_all is True
    by_keyword = TransformBase.GetTransformObj(trName="sum", tgraph="g", apply_all=0)
    assert by_keyword.tgraph == "g" and by_keyword.apply_all == 0


def test_calls_through_class_or_instance():
    assert type(TransformBase.__dict__["GetTransformObj"]) is staticmethod
    via_instance = TransformBase().GetTransformObj("pair")
    assert type(via_instance) is TGen and via_instance.arg_count == 2


@pytest.mark.parametrize("name", ["Log", " log", "log ", "LOG", "", "logarithm", None, 0, 1.5,
                                  ["log"], ("log",), b"log"])
def test_unknown_names_give_none(name):
    assert TransformBase.GetTransformObj(name) is None


@pytest.mark.parametrize("call", [
    lambda: TransformBase.GetTransformObj(),
    lambda: TransformBase.GetTransformObj("log", None, True, 1),
    lambda: TransformBase.GetTransformObj("log", graph=None),
])
def test_bad_calls_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_a_name_object_that_equals_log_builds_log():
    class Alias(str):
        pass

    class EqualsLog:
        def __eq__(self, other):
            return other == "log"

        __hash__ = object.__hash__

    assert TransformBase.GetTransformObj(Alias("log")).fun is np.log
    assert TransformBase.GetTransformObj(EqualsLog()).fun is np.log


def test_a_raising_equality_propagates():
    class Broken:
        def __eq__(self, other):
            raise RuntimeError("no comparison")

        __hash__ = object.__hash__

    with pytest.raises(RuntimeError, match="no comparison"):
        TransformBase.GetTransformObj(Broken())


def test_module_level_names_are_read_when_a_row_is_built(monkeypatch):
    class FakePCA:
        def fit(self, X, y=None):
            return self

    monkeypatch.setattr(varnel, "PCA", FakePCA)
    monkeypatch.setattr(varnel, "OneHotEncoder", StandardScaler)
    assert type(TransformBase.GetTransformObj("pca").tans_class) is FakePCA
    assert TransformBase.GetTransformObj("onehot").tans_class is StandardScaler


def run_fresh(code):
    """Runs `code` in a new interpreter: removing module names there leaves
    this process's module namespaces (and their order) as they are."""
    subprocess.run([sys.executable, "-c", code], check=True)


def test_an_unbound_module_name_fails_only_its_row():
    run_fresh(
        "from kestro_libs.taviron.transforms import varnel\n"
        "del varnel.Nystroem\n"
        "try:\n"
        "    varnel.TransformBase.GetTransformObj('nystroem')\n"
        "except (NameError, AttributeError):\n"
        "    pass\n"
        "else:\n"
        "    raise SystemExit('no error for an unbound name')\n"
        "assert type(varnel.TransformBase.GetTransformObj('pca')) is varnel.TAM\n"
    )


def test_tolvane_is_imported_on_every_call_even_for_unknown_names(monkeypatch):
    monkeypatch.setitem(sys.modules, "kestro_libs.taviron.transforms.tolvane", None)
    for name in ["log", "no such transform", None]:
        with pytest.raises(ImportError):
            TransformBase.GetTransformObj(name)


def test_a_tolvane_class_missing_is_an_import_error():
    run_fresh(
        "from kestro_libs.taviron.transforms import tolvane, varnel\n"
        "del tolvane.NXOR\n"
        "try:\n"
        "    varnel.TransformBase.GetTransformObj('sqrt')\n"
        "except ImportError as error:\n"
        "    assert 'NXOR' in str(error), error\n"
        "else:\n"
        "    raise SystemExit('no ImportError for a missing tolvane class')\n"
    )


def test_loading_varnel_leaves_tolvane_unloaded_until_the_catalogue_runs():
    code = (
        "import sys\n"
        "from kestro_libs.taviron.transforms.varnel import TransformBase\n"
        "name = 'kestro_libs.taviron.transforms.tolvane'\n"
        "assert name not in sys.modules\n"
        "assert TransformBase.GetTransformObj('nothing') is None\n"
        "assert name in sys.modules\n"
    )
    run_fresh(code)


def test_the_estimator_rows_are_configured_for_current_scikit_learn():
    binning = TransformBase.GetTransformObj("binning").fun
    assert (binning.n_bins, binning.encode, binning.strategy) == (10, "ordinal", "uniform")
    assert binning.subsample is None  # edges from every row, never from a sample
    assert TransformBase.GetTransformObj("nystroem").tans_class.n_components == 10
    ica = TransformBase.GetTransformObj("ica").tans_class
    assert ica.whiten == "arbitrary-variance" and ica.random_state is None
    assert TransformBase.GetTransformObj("featureagglomeration").tans_class.metric == "euclidean"
    assert TransformBase.GetTransformObj("pca").tans_class.random_state is None


# --- end to end -----------------------------------------------------------------


@pytest.fixture
def trips():
    rng = np.random.default_rng(3)
    n = 300
    frame = pd.DataFrame({
        "fare": rng.uniform(2.0, 60.0, n),
        "tip": rng.normal(3.0, 1.0, n),
        "zone": rng.integers(1, 40, n),
        "passengers": rng.integers(1, 5, n),
        "pickup_latitude": rng.uniform(40.6, 40.9, n),
        "pickup_longitude": rng.uniform(-74.05, -73.75, n),
        "dropoff_latitude": rng.uniform(40.6, 40.9, n),
        "dropoff_longitude": rng.uniform(-74.05, -73.75, n),
    })
    return frame


def fit_transform(name, frame, graph=None):
    X = frame.to_numpy()
    obj = TransformBase.GetTransformObj(name, graph)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        obj.fit(X, None, list(frame.columns), list(frame.dtypes))
        out = obj.transform(X, return_new_cols_only=True)
    return obj, np.asarray(out)


def test_log_end_to_end_matches_numpy_and_records_descriptions(trips):
    graph = RecordingGraph()
    obj, out = fit_transform("log", trips[["fare", "tip", "zone"]], graph)
    # tip is not positive everywhere; zone is numeric and not categorical.
    assert obj.new_column_names_ == ["log(fare)", "log(zone)"]
    np.testing.assert_allclose(out[:, 0], np.log(trips["fare"]))
    assert obj.new_column_as_json_objects_[0]["functionName"] == "log"
    assert ("is_positive", "tip", False) in [c[1:] for c in graph.calls if len(c) == 4]


def test_sum_end_to_end_pairs_the_numeric_columns(trips):
    obj, out = fit_transform("sum", trips[["fare", "tip"]])
    assert obj.new_column_names_ == ["sum(fare__tip)"]
    np.testing.assert_allclose(out[:, 0], trips["fare"] + trips["tip"])


def test_groupbymean_end_to_end(trips):
    frame = trips[["passengers", "fare"]]
    obj, out = fit_transform("groupbymean", frame)
    assert obj.new_column_names_ == ["groupbymean(passengers___fare___)"]
    want = frame.groupby("passengers")["fare"].transform("mean").to_numpy()
    np.testing.assert_allclose(out[:, 0], want)


def test_binning_end_to_end_gives_ten_ordinal_bins(trips):
    obj, out = fit_transform("binning", trips[["fare"]])
    assert obj.new_column_names_ == ["binning(fare___)"]
    assert set(np.unique(out)) <= set(range(10)) and len(np.unique(out)) == 10


def test_distance_end_to_end(trips):
    coords = trips[["pickup_latitude", "pickup_longitude", "dropoff_latitude",
                    "dropoff_longitude"]]
    obj, out = fit_transform("distance", coords)
    named = ("distance(pickup_latitude___pickup_longitude___dropoff_latitude___"
             "dropoff_longitude___)")
    assert named in obj.new_column_names_
    want = zorvel.distance(*(coords[c] for c in coords.columns))
    np.testing.assert_allclose(out[:, obj.new_column_names_.index(named)], want)


@pytest.mark.parametrize("name, width", [("pca", 4), ("isoforestanomaly", 1)])
def test_whole_matrix_rows_end_to_end(trips, name, width):
    frame = trips[["fare", "tip", "pickup_latitude", "pickup_longitude"]]
    obj, out = fit_transform(name, frame)
    assert out.shape == (len(frame), width)
    assert obj.new_column_names_ == [f"{name}_{j}" for j in range(width)]


def test_stdscaler_end_to_end_scales_each_column(trips):
    obj, out = fit_transform("stdscaler", trips[["fare", "tip"]])
    assert obj.new_column_names_ == ["stdscaler(fare)", "stdscaler(tip)"]
    np.testing.assert_allclose(out.mean(axis=0), 0, atol=1e-9)
    np.testing.assert_allclose(out.std(axis=0), 1, atol=1e-9)


def test_binning_takes_its_edges_from_every_row():
    # More rows than scikit-learn's default sample for the bin edges: a lone
    # extreme value must still set the top edge.
    values = np.linspace(0.0, 1.0, 250_000)
    values[123_457] = 50.0
    frame = pd.DataFrame({"x": values})
    obj, out = fit_transform("binning", frame)
    edges = obj.tobjects_[0].bin_edges_[0]
    assert edges[0] == 0.0 and edges[-1] == 50.0
    assert out[123_457, 0] == 9 and (out[np.arange(len(values)) != 123_457, 0] == 0).all()
