"""A native function called with missing, surplus, unknown or repeated
arguments raises the TypeError a Python function of the same signature
raises, word for word. Every native callable of every module is checked, as
a plain function and, for methods, bound to an instance or class."""
import inspect
import types

import pytest

from support.binding_text import LEAKS
from support.native_callables import native_callables, python_twin

CALLABLES = native_callables()


def wrong_calls(function):
    """(args, kwargs) pairs, most of which a function of this signature rejects."""
    parameters = list(inspect.signature(function).parameters.values())
    positional = [p for p in parameters if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    keyword_only = [p for p in parameters if p.kind is p.KEYWORD_ONLY]
    full = (None,) * len(positional)
    calls = [
        ((), {}),
        ((None,), {}),
        (full[:-1], {}),
        (full + (None,), {}),
        ((None,) * (len(positional) + 4), {}),
        (full, {"not_a_parameter": None}),
        ((), {"not_a_parameter": None, "another_one": None}),
        ((None,) * (len(positional) + 1), {p.name: None for p in keyword_only}),
    ]
    if positional:
        first = positional[0].name
        calls.append((full, {first: None}))
        calls.append(((), {first: None}))
        calls.append(((), {p.name: None for p in positional[1:]}))
    return calls


def bound_forms(entry):
    """(native callable, its pure-Python twin) pairs, as callers reach them."""
    native = entry.function
    twin = python_twin(native)
    forms = [(native, twin)]
    if entry.kind == "method":
        try:
            instance = entry.owner.__new__(entry.owner)
        except TypeError:  # an abstract class: any object can stand in for self
            instance = object()
        forms.append((native.__get__(instance, entry.owner), types.MethodType(twin, instance)))
    elif entry.kind == "classmethod":
        forms.append((getattr(entry.owner, native.__name__), types.MethodType(twin, entry.owner)))
    return forms


def test_every_module_is_covered():
    modules = {entry.short_module for entry in CALLABLES}
    assert {"ossery", "mirrow", "prandel", "zorvel"} <= modules
    assert len(CALLABLES) > 30


@pytest.mark.parametrize("entry", CALLABLES, ids=lambda entry: entry.label)
def test_wrong_calls_raise_pythons_own_type_error(entry):
    checked = 0
    for native, twin in bound_forms(entry):
        for args, kwargs in wrong_calls(entry.function):
            try:
                twin(*args, **kwargs)
            except TypeError as error:
                expected = str(error)
            else:
                continue  # a call that binds would run the function itself
            with pytest.raises(TypeError) as raised:
                native(*args, **kwargs)
            assert str(raised.value) == expected, (args, kwargs)
            assert not LEAKS.search(str(raised.value))
            checked += 1
    assert checked >= 3


def test_messages_name_the_function_and_the_parameter():
    from kestro_libs.taviron.transforms import ossery
    from kestro_libs.utils import prandel

    cases = [
        (lambda: prandel.is_categorical(),
         "is_categorical() missing 1 required positional argument: 'dfc'"),
        (lambda: prandel.is_categorical(1, 2, 3, 4, 5),
         "is_categorical() takes 1 positional argument but 5 were given"),
        (lambda: prandel.is_categorical(x=1),
         "is_categorical() got an unexpected keyword argument 'x'"),
        (lambda: prandel.is_latitude(1, column=2),
         "is_latitude() got multiple values for argument 'column'"),
        (lambda: ossery.TavironTransformer().get_params(1, 2),
         "TavironTransformer.get_params() takes from 1 to 2 positional arguments but 3 were "
         "given"),
        (lambda: ossery.TavironTransformer.safe_computed_columns([], None),
         "TavironTransformer.safe_computed_columns() missing 1 required positional argument: "
         "'return_only_new'"),
        (lambda: ossery.TavironTransformer.reduce_count_of_candidates(),
         "TavironTransformer.reduce_count_of_candidates() missing 3 required positional "
         "arguments: 'self', 'candidates', and 'max_feature_generate_one_node'"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == message


def test_one_function_type_for_every_module():
    kinds = {type(entry.function) for entry in CALLABLES}
    assert len(kinds) == 1
    (kind,) = kinds
    assert (kind.__module__, kind.__name__) == ("kestro_libs", "native_function")



# A function that a native caller reaches by name and unpacks as `a, b = f(...)`
# may be rebound by the user to one that returns the wrong shape: the caller
# then raises what the unpacking statement raises, word for word.

def _quendry():
    from kestro_libs.utils import quendry
    return quendry


def _exportable():
    from kestro_libs.transformers import exportable
    return exportable


def _matrix():
    import numpy as np
    return np.array([[1.0, 2.0], [3.0, 4.0]])


UNPACKING_SITES = {
    # caller: (its module, the name it calls, the call)
    "FCplus.is_column_missing": (_quendry, "numpy_whatis",
                                 lambda: _quendry().FCplus.is_column_missing(_matrix()[:, 0])),
    "FCplus.get_dataset_missing_columns": (
        _quendry, "numpy_whatis", lambda: _quendry().FCplus.get_dataset_missing_columns(_matrix())),
    "ColumnSelector.transform": (_exportable, "numpy_select_columns",
                                 lambda: _exportable().ColumnSelector([0]).transform(_matrix())),
}

WRONG_SHAPES = {
    "one item": lambda: ("only",),
    "three items": lambda: ([], "char_str", {}),
    "an iterator of one": lambda: iter(["only"]),
    "an int": lambda: 7,
    "None": lambda: None,
}


def _python_unpacking_error(value):
    try:
        first, second = value
    except (TypeError, ValueError) as error:
        return type(error), str(error)
    raise AssertionError(f"{value!r} unpacks into two")


@pytest.mark.parametrize("site", UNPACKING_SITES)
@pytest.mark.parametrize("shape", WRONG_SHAPES)
def test_rebound_function_of_the_wrong_shape_fails_as_unpacking_does(monkeypatch, site, shape):
    module, name, call = UNPACKING_SITES[site]
    make = WRONG_SHAPES[shape]
    expected_type, expected_message = _python_unpacking_error(make())
    monkeypatch.setattr(module(), name, lambda *args, **kwargs: make())
    with pytest.raises(expected_type) as raised:
        call()
    assert str(raised.value) == expected_message
