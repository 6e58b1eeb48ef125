import inspect
import types

import numpy as np
import pandas as pd
import pytest
import scipy

FUNCTIONS = {
    "date_extract": ["epoch"],
    "dummyret2": ["x"],
    "hash_pair": ["x", "y"],
    "distance": ["lat1", "long1", "lat2", "long2"],
    "m_distance": ["lat1", "long1", "lat2", "long2"],
    "speed": ["distance", "time1", "time2"],
    "cube": ["x"],
    "sigmoid": ["x"],
}


def test_module_names_in_order_without_docstrings(zorvel):
    names = [name for name in vars(zorvel) if not name.startswith("__")]
    assert names == ["scipy", "pd", "np", *FUNCTIONS, "_force_general_paths"]
    assert zorvel.scipy is scipy and zorvel.pd is pd and zorvel.np is np
    assert zorvel.__doc__ is None
    assert all(getattr(zorvel, name).__doc__ is None for name in FUNCTIONS)


@pytest.mark.parametrize("name, params", FUNCTIONS.items())
def test_signature_positional_or_keyword_without_defaults(zorvel, name, params):
    signature = inspect.signature(getattr(zorvel, name))
    assert list(signature.parameters) == params
    for param in signature.parameters.values():
        assert param.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert param.default is inspect.Parameter.empty


@pytest.mark.parametrize("name", FUNCTIONS)
def test_wrong_number_of_arguments_is_type_error(zorvel, name):
    fn = getattr(zorvel, name)
    with pytest.raises(TypeError):
        fn()
    with pytest.raises(TypeError):
        fn(*range(len(FUNCTIONS[name]) + 1))


def test_keyword_arguments(zorvel):
    assert zorvel.speed(time2=4, time1=2, distance=10) == 5.0
    assert zorvel.distance(lat1=0, long1=0, lat2=3, long2=4) == 5.0


class Recorder:
    """Stands in for a module: delegates to it and records the names asked for."""

    def __init__(self, module):
        self._module = module
        self.asked = []

    def __getattr__(self, name):
        self.asked.append(name)
        return getattr(self._module, name)


@pytest.mark.parametrize(
    "binding, module, call, expected",
    [
        ("np", np, lambda z: z.cube(np.arange(3)), "power"),
        ("scipy", scipy, lambda z: z.sigmoid(0.0), "special"),
        ("pd", pd, lambda z: z.date_extract(pd.Series(["2020-01-01"])), "to_datetime"),
        ("pd", pd, lambda z: z.hash_pair(pd.Series([1]), pd.Series([2])), "Series"),
    ],
)
def test_module_names_are_looked_up_at_call_time(zorvel, monkeypatch, binding, module, call,
                                                 expected):
    recorder = Recorder(module)
    monkeypatch.setattr(zorvel, binding, recorder)
    call(zorvel)
    assert expected in recorder.asked


def test_rebinding_np_changes_cube(zorvel, monkeypatch):
    monkeypatch.setattr(zorvel, "np", types.SimpleNamespace(power=lambda x, e: ("power", x, e)))
    assert zorvel.cube(5) == ("power", 5, 3)
