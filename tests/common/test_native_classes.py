"""The native classes and functions behave like ones written in Python."""
import copy
import importlib
import inspect
import multiprocessing
import pickle
import sys

import numpy as np
import pytest
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.pipeline import Pipeline

from kestro_libs.sklearn import galdric
from kestro_libs.taviron.transforms import ossery, zorvel
from kestro_libs.utils import mirrow, prandel
from support.transforms import NoParams, Scale

T = ossery.TavironTransformer
D = mirrow.DataUtils

SIGNATURES = [
    (T.__init__, "(self)"),
    (T.get_params, "(self, deep=True)"),
    (T.set_params, "(self, **params)"),
    (T.__repr__, "(self)"),
    (T._get_repr, "(instance)"),
    (T.reduce_count_of_candidates, "(self, candidates, max_feature_generate_one_node)"),
    (T.reduce_count_of_candidates_from_search_space_descriptor,
     "(self, tree_desc, max_feature_generate_one_node)"),
    (T.get_obj_clone_or_new_class_obj, "(self, class_or_obj)"),
    (T.safe_concat_columns, "(new_cols, X)"),
    (T.safe_computed_columns, "(new_cols, X, return_only_new)"),
    (T().get_params, "(deep=True)"),
    (D.NumericDataTypes, "()"),
    (D.IntDataTypes, "()"),
    (D.FloatDataTypes, "()"),
    (D.get_basic_types, "(cat)"),
    (D.replace_nan_and_inf, "(col)"),
    (D.all_feats_numeric, "(df)"),
    (D.get_unique_column_name, "(proposed_name, existing_name_list)"),
]


@pytest.mark.parametrize("fn, expected", SIGNATURES, ids=lambda v: getattr(v, "__name__", v))
def test_signatures(fn, expected):
    assert str(inspect.signature(fn)) == expected


MODULES = (ossery, mirrow, prandel, zorvel, galdric)


def native_callables():
    """Every function and method the modules define natively."""
    for module in MODULES:
        for value in vars(module).values():
            if getattr(value, "__module__", None) != module.__name__:
                continue
            if isinstance(value, type):
                members = (getattr(value, attr) for attr in vars(value))
                yield from (member for member in members if callable(member))
            elif callable(value):
                yield value


def test_every_native_callable_has_a_signature():
    # A malformed signature line would otherwise only show when someone inspects it.
    found = list(native_callables())
    assert len(found) > 30
    for fn in found:
        inspect.signature(fn)


@pytest.mark.parametrize("fn, module, qualname", [
    (prandel.is_positive, "kestro_libs.utils.prandel", "is_positive"),
    (zorvel.hash_pair, "kestro_libs.taviron.transforms.zorvel", "hash_pair"),
    (D.get_basic_types, "kestro_libs.utils.mirrow", "DataUtils.get_basic_types"),
    (T.get_params, "kestro_libs.taviron.transforms.ossery", "TavironTransformer.get_params"),
    (T.__init__, "kestro_libs.taviron.transforms.ossery", "TavironTransformer.__init__"),
])
def test_functions_present_and_pickle_like_python_functions(fn, module, qualname):
    assert (fn.__module__, fn.__qualname__, fn.__name__) == (module, qualname, qualname.split(".")[-1])
    assert repr(fn).startswith(f"<function {qualname} at 0x")
    assert pickle.loads(pickle.dumps(fn)) is fn
    assert copy.deepcopy(fn) is fn


def test_methods_bind_like_python_functions():
    t = T()
    bound = t.get_params
    assert bound.__self__ is t and bound.__func__ is T.get_params
    assert T._get_repr.__self__ is T
    assert T.get_params(t) == {}


def test_modules_are_compiled_extensions():
    for module in MODULES:
        assert module.__file__.endswith(".so")
        assert module.__doc__ is None


def test_classes_are_ordinary_python_classes():
    assert type(T) is type and type(D) is type
    assert issubclass(T, TransformerMixin) and not issubclass(T, BaseEstimator)
    assert T.__bases__ == (TransformerMixin,)
    assert D.__bases__ == (object,)
    assert (T.__module__, T.__qualname__) == ("kestro_libs.taviron.transforms.ossery", "TavironTransformer")
    assert (D.__module__, D.__qualname__) == ("kestro_libs.utils.mirrow", "DataUtils")


def test_instances_round_trip_through_dict():
    t = Scale(2.0, columns=["a", "b"])
    assert vars(t) == {"factor": 2.0, "name": "scale", "columns": ["a", "b"]}
    for twin in (pickle.loads(pickle.dumps(t)), copy.deepcopy(t), clone(t)):
        assert type(twin) is Scale and twin is not t
        assert vars(twin) == vars(t)
        assert twin.columns is not t.columns
    assert repr(clone(t)) == repr(t)


def test_python_subclass_overrides_are_honoured_by_native_code():
    class Renamed(Scale):
        def get_params(self, deep=True):
            return {"factor": "overridden"}

        @classmethod
        def _get_repr(cls, instance):  # representation goes through the base's own procedure
            return "never used"

    assert repr(Renamed(1)).endswith("Renamed(factor = 'overridden')")


def test_works_as_a_pipeline_step():
    # The base class opts out of scikit-learn's output wrapping and supplies
    # the tags current scikit-learn asks every step for.
    assert T._sklearn_auto_wrap_output_keys == set()
    out = Pipeline([("scale", Scale(3))]).fit_transform(np.ones((2, 1)))
    assert out.tolist() == [[1.0, 3.0], [1.0, 3.0]]


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_pool_maps_bound_native_method(method):
    t = Scale(1)
    with multiprocessing.get_context(method).Pool(2) as pool:
        out = pool.map(t.get_obj_clone_or_new_class_obj, [[1, 2], {"a": 3}, NoParams])
    assert out[:2] == [[1, 2], {"a": 3}]
    assert type(out[2]) is NoParams


def test_second_import_keeps_class_identity():
    name = "kestro_libs.taviron.transforms.ossery"
    saved = sys.modules.pop(name)
    try:
        again = importlib.import_module(name)
        assert again.TavironTransformer is T
    finally:
        sys.modules[name] = saved


def test_module_names_are_looked_up_at_call_time(monkeypatch):
    class FixedRandom:
        @staticmethod
        def sample(population, k):
            return list(population)[-k:][::-1]

        @staticmethod
        def randint(a, b):
            return 7

    monkeypatch.setattr(ossery, "random", FixedRandom)
    assert T().reduce_count_of_candidates(list("abcde"), 2) == ["d", "e"]

    monkeypatch.setattr(mirrow, "random", FixedRandom)
    assert D.get_unique_column_name("c", ["c", "c-7"]) == "c-7-7"

    class Lists:
        @staticmethod
        def NumericDataTypes():
            return ["custom"]

    monkeypatch.setattr(mirrow, "DataUtils", Lists)
    assert D.get_basic_types("numeric") == ["custom"]

    class Copies:
        @staticmethod
        def deepcopy(value):
            return ("copied", value)

    monkeypatch.setattr(ossery, "copy", Copies)
    assert T().get_obj_clone_or_new_class_obj(5) == ("copied", 5)

    class Arrays:
        float32 = "f4"

        @staticmethod
        def empty(shape, dtype):
            return ("empty", shape, dtype)

    monkeypatch.setattr(ossery, "numpy", Arrays)
    assert T.safe_concat_columns([], np.zeros((3, 1))) == ("empty", (3, 0), "f4")
