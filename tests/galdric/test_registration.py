"""What importing the module registers with scikit-learn, once per process,
with and without the optional composite scorer, and that the registered
scorers travel to worker processes."""
import copy
import pickle

import numpy as np
import pytest
from joblib.externals.loky import get_reusable_executor
import sklearn.metrics
from sklearn.linear_model import LinearRegression
from sklearn.metrics import get_scorer, get_scorer_names, mean_squared_error
from sklearn.metrics._scorer import _SCORERS
from sklearn.model_selection import KFold, cross_val_score

OUR_KEYS = ["neg_root_mean_squared_error", "neg_root_mean_squared_log_error",
            "normalized_gini_coefficient"]
FUNCTIONS = ["root_mean_squared_error", "root_mean_squared_log_error",
             "normalized_gini_coefficient"]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    X = rng.random((60, 3))
    y = X @ [1.0, 2.0, 0.5] + rng.normal(scale=0.3, size=60) + 1.0
    return X, y


def test_import_registers_the_scorers_and_functions(galdric):
    assert set(OUR_KEYS) <= set(get_scorer_names())
    assert galdric.SCORERS is _SCORERS
    assert galdric.me is sklearn.metrics
    for name in FUNCTIONS:
        assert hasattr(sklearn.metrics, name)
    C = galdric.CustomScorers
    assert sklearn.metrics.normalized_gini_coefficient is C.normalized_gini_coefficient
    assert _SCORERS["normalized_gini_coefficient"]._score_func is C.normalized_gini_coefficient
    assert "CompositeScorer" not in get_scorer_names()  # sibling package absent here
    assert not hasattr(galdric, "CompositeScorer")


def test_scikit_learns_own_root_metrics_are_kept(galdric):
    # scikit-learn ships these; other code relies on its versions.
    assert sklearn.metrics.root_mean_squared_error.__module__.startswith("sklearn.")
    assert sklearn.metrics.root_mean_squared_log_error.__module__.startswith("sklearn.")
    for key in OUR_KEYS[:2]:
        assert _SCORERS[key]._score_func.__module__.startswith("sklearn.")


def test_scorer_values(galdric, data):
    X, y = data
    model = LinearRegression().fit(X, y)
    rmse = mean_squared_error(y, model.predict(X)) ** 0.5
    assert get_scorer("neg_root_mean_squared_error")(model, X, y) == pytest.approx(-rmse)
    rmsle = sklearn.metrics.mean_squared_log_error(y, model.predict(X)) ** 0.5
    assert get_scorer("neg_root_mean_squared_log_error")(model, X, y) == pytest.approx(-rmsle)
    gini = galdric.CustomScorers.normalized_gini_coefficient(y, model.predict(X))
    assert get_scorer("normalized_gini_coefficient")(model, X, y) == gini  # not negated
    assert 0.5 < gini <= 1.0


def test_scorer_with_sample_weight_fails_for_the_two_argument_metric(galdric, data):
    X, y = data
    model = LinearRegression().fit(X, y)
    with pytest.raises(TypeError):
        get_scorer("normalized_gini_coefficient")(model, X, y, sample_weight=np.ones(len(y)))


def test_another_instance_registers_again(galdric):
    before = {key: _SCORERS[key] for key in OUR_KEYS}
    instance = galdric.CustomScorers()
    assert vars(instance) == {}
    assert _SCORERS["normalized_gini_coefficient"] is not before["normalized_gini_coefficient"]
    assert (_SCORERS["normalized_gini_coefficient"]._score_func
            is galdric.CustomScorers.normalized_gini_coefficient)
    for key in OUR_KEYS[:2]:  # scikit-learn's stay in place
        assert _SCORERS[key] is before[key]


def test_scorers_and_functions_pickle(galdric, data):
    X, y = data
    model = LinearRegression().fit(X, y)
    for key in OUR_KEYS:
        scorer = _SCORERS[key]
        again = pickle.loads(pickle.dumps(scorer))
        assert again._score_func is scorer._score_func
        assert again(model, X, y) == scorer(model, X, y)
        assert copy.deepcopy(scorer)(model, X, y) == scorer(model, X, y)
    C = galdric.CustomScorers
    for fn in (C.gini, C.normalized_gini_coefficient, C.root_mean_squared_error,
               C.root_mean_squared_log_error, C.__init__):
        assert pickle.loads(pickle.dumps(fn)) is fn
    assert type(pickle.loads(pickle.dumps(galdric.customScorers))) is C


def test_cross_validation_ships_the_scorer_to_workers(galdric, data):
    X, y = data
    scorer = get_scorer("normalized_gini_coefficient")
    folds = KFold(3, shuffle=True, random_state=0)
    in_process = cross_val_score(LinearRegression(), X, y, scoring=scorer, cv=folds)
    in_workers = cross_val_score(LinearRegression(), X, y, scoring=scorer, cv=folds, n_jobs=2)
    # joblib's loky backend keeps its workers for reuse: stop them, so later
    # tests that count child processes see none left over from here.
    get_reusable_executor().shutdown(wait=True)
    np.testing.assert_array_equal(in_workers, in_process)


# --- fresh interpreters -------------------------------------------------------

REPORT = """
import json, sys
import sklearn.metrics
from sklearn.metrics._scorer import _SCORERS
galdric = sys.modules.get("kestro_libs.sklearn.galdric")
composite = _SCORERS.get("CompositeScorer")
print(json.dumps({
    "keys": sorted(k for k in _SCORERS if k in %r or k == "CompositeScorer"),
    "bound": galdric is not None and hasattr(galdric, "CompositeScorer"),
    "composite": None if composite is None else [type(composite).__name__,
                                                 composite.use_cache],
    "instances": None if composite is None else type(composite).instances,
}))
""" % (OUR_KEYS,)

STAND_IN = "from support import composite_scorer\ncomposite_scorer.install()\n"

FAILING_CONSTRUCTOR = """
import types
from support import composite_scorer
class CompositeScorer:
    instances = 0
    def __init__(self, use_cache=True):
        raise {error}("cannot build")
module = types.ModuleType(composite_scorer.MODULE)
module.CompositeScorer = CompositeScorer
composite_scorer.install(module)
"""

FAILING_PACKAGE = """
import sys
class Failing:
    def find_spec(self, name, path=None, target=None):
        if name.startswith("kestro_common"):
            raise {error}("broken package")
        return None
sys.meta_path.insert(0, Failing())
"""


def import_then_report(setup):
    return setup + "import kestro_libs.sklearn.galdric\n" + REPORT


@pytest.mark.parametrize("setup, keys, bound, composite", [
    ("", OUR_KEYS, False, None),
    (STAND_IN, ["CompositeScorer"] + OUR_KEYS, True, ["CompositeScorer", False]),
    (FAILING_CONSTRUCTOR.format(error="ValueError"), OUR_KEYS, True, None),
    (FAILING_PACKAGE.format(error="RuntimeError"), OUR_KEYS, False, None),
    (FAILING_PACKAGE.format(error="ImportError"), OUR_KEYS, False, None),
    (FAILING_PACKAGE.format(error="ModuleNotFoundError"), OUR_KEYS, False, None),
], ids=["absent", "present", "constructor fails", "package fails to load", "import error",
        "not found"])
def test_optional_composite_scorer(fresh_python, setup, keys, bound, composite):
    report = fresh_python(import_then_report(setup))
    assert report["keys"] == sorted(keys)
    assert report["bound"] is bound
    assert report["composite"] == composite
    if composite:
        assert report["instances"] == 1


@pytest.mark.parametrize("setup, message", [(FAILING_CONSTRUCTOR, "cannot build"),
                                            (FAILING_PACKAGE, "broken package")],
                         ids=["constructor", "package"])
def test_only_ordinary_exceptions_are_swallowed(fresh_python, setup, message):
    script = setup.format(error="KeyboardInterrupt") + """
import json
try:
    import kestro_libs.sklearn.galdric
    outcome = ["imported"]
except BaseException as error:  # the interrupt itself, as from a Python module
    outcome = [type(error).__name__, str(error), repr(error.__cause__)]
print(json.dumps(outcome))
"""
    assert fresh_python(script) == ["KeyboardInterrupt", message, "None"]


def test_registration_happens_once_per_process(fresh_python):
    script = STAND_IN + """
import importlib, json, sys
from sklearn.metrics._scorer import _SCORERS
import kestro_libs.sklearn.galdric as galdric
keys = ["normalized_gini_coefficient", "CompositeScorer"]
first = {key: id(_SCORERS[key]) for key in keys}
instance, cls = galdric.customScorers, galdric.CustomScorers
reloaded = importlib.reload(galdric)
del sys.modules["kestro_libs.sklearn.galdric"]
imported = importlib.import_module("kestro_libs.sklearn.galdric")
print(json.dumps({
    "same entries": first == {key: id(_SCORERS[key]) for key in keys},
    "same module": reloaded is galdric and imported is galdric,
    "same objects": imported.customScorers is instance and imported.CustomScorers is cls,
    "composites built": type(_SCORERS["CompositeScorer"]).instances,
}))
"""
    assert fresh_python(script) == {"same entries": True, "same module": True,
                                    "same objects": True, "composites built": 1}


def test_our_root_metrics_fill_in_where_scikit_learn_lacks_them(fresh_python):
    script = """
import json
import numpy as np
import sklearn.metrics
from sklearn.metrics._scorer import _SCORERS
del _SCORERS["neg_root_mean_squared_error"], _SCORERS["neg_root_mean_squared_log_error"]
del sklearn.metrics.root_mean_squared_error, sklearn.metrics.root_mean_squared_log_error
from sklearn.linear_model import LinearRegression
from sklearn.metrics import get_scorer
from kestro_libs.sklearn.galdric import CustomScorers as C
X = np.arange(12.0).reshape(6, 2); y = np.array([1.0, 3.0, 2.0, 5.0, 4.0, 6.0])
model = LinearRegression().fit(X, y)
prediction = model.predict(X)
print(json.dumps({
    "functions": [sklearn.metrics.root_mean_squared_error is C.root_mean_squared_error,
                  sklearn.metrics.root_mean_squared_log_error is C.root_mean_squared_log_error],
    "scorers": [_SCORERS["neg_root_mean_squared_error"]._score_func is C.root_mean_squared_error,
                _SCORERS["neg_root_mean_squared_log_error"]._score_func
                is C.root_mean_squared_log_error],
    "rmse": [get_scorer("neg_root_mean_squared_error")(model, X, y),
             -float(np.sqrt(np.mean((y - prediction) ** 2)))],
    "rmsle": [get_scorer("neg_root_mean_squared_log_error")(model, X, y),
              -float(np.sqrt(np.mean((np.log1p(y) - np.log1p(prediction)) ** 2)))],
}))
"""
    report = fresh_python(script)
    assert report["functions"] == [True, True]
    assert report["scorers"] == [True, True]
    assert report["rmse"][0] == pytest.approx(report["rmse"][1])
    assert report["rmsle"][0] == pytest.approx(report["rmsle"][1])
    assert report["rmse"][0] < 0


def test_length_check_is_skipped_without_assertions(fresh_python):
    script = """
import json
from kestro_libs.sklearn.galdric import CustomScorers
try:
    CustomScorers.gini([1, 2, 3], [1, 2])
except Exception as error:
    print(json.dumps(type(error).__name__))
"""
    assert fresh_python(script) == "AssertionError"
    assert fresh_python(script, "-O") == "ValueError"  # numpy's, when stacking the columns
