"""Runs a test twice: on the fast paths, then with the private switch
`_force_general_paths` of the modules named set, so that every fast path
declines and the general path answers the same case.

    general_paths = both_paths(tolvane)                 # a fixture to ask for
    general_paths = both_paths(tolvane, autouse=True)   # every test of the file

An oracle test that compares a fast path with the route it bypasses takes
that route's answer inside `with general_route(module):`.
"""
import contextlib

import pytest

SWITCH = "_force_general_paths"


def both_paths(*modules, autouse=False):
    """A fixture, parametrised "fast paths" / "general paths", that sets the
    switch of each of `modules` for the test and yields whether it is set."""
    for module in modules:
        assert hasattr(module, SWITCH), f"{module.__name__} has no {SWITCH}"

    @pytest.fixture(autouse=autouse, params=[False, True], ids=["fast paths", "general paths"])
    def general_paths(request, monkeypatch):
        for module in modules:
            monkeypatch.setattr(module, SWITCH, request.param)
        return request.param

    return general_paths


@contextlib.contextmanager
def general_route(*modules):
    """Sets the switch of each of `modules` for the block, then restores it."""
    saved = [getattr(module, SWITCH) for module in modules]
    for module in modules:
        setattr(module, SWITCH, True)
    try:
        yield
    finally:
        for module, value in zip(modules, saved):
            setattr(module, SWITCH, value)
