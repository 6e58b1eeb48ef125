"""Every native function, fed odd input, answers or raises an ordinary
exception; none crashes the interpreter, raises SystemError, leaks C++
internals into its message or changes what it was given.

How a module joins the sweep: its test folder holds `sweep_cases.py` (found
automatically as tests/<folder>/sweep_cases.py) defining

    MODULE = <the extension module>
    CALLS = {"<__qualname__ of a native callable>": lambda x: ...,   # or a list
             ...}

with an entry for EVERY native callable of the module (functions, methods,
class and static methods, property accessors), each a callable of one
argument that hands the odd input x to that callable. A native callable
without an entry, or an entry naming no native callable, fails the sweep.
support.generic_sweep.generic_calls(MODULE) gives a first entry for every
callable (x for each required parameter) to start from. Three optional names:

    IN_PLACE = {"<qualname>", ...}       # documented to change its argument
    IN_PLACE_CALLS = {"<qualname>": lambda x: ..., ...}   # (or a list) more
        # entries that change their argument by design: only these calls,
        # not the callable's other entries, are exempt from the check
    KNOWN_FAULTS = {"<qualname>": "what goes wrong", ...}   # expected failures

A known fault is reported as an expected failure until it is fixed.

Every entry also meets the inputs of support.self_rewriting: object arrays
and lists whose cells rewrite them (their own cell and the others) when the
scan runs their __hash__, __eq__, __str__, __float__ and other hooks. These
are built anew for each call and change themselves by design, so they are
not checked for change; the call must still answer or raise an ordinary
exception, and what it returns and what is left in the input must hold only
live objects. Under the sanitizer build (scripts/test-sanitize.sh) this is
where a kernel that keeps a borrowed cell across Python code is caught.
"""
import copy
import importlib.util
import math
import pathlib
import warnings

import numpy as np
import pandas as pd
import pytest

from support import self_rewriting
from support.binding_text import LEAKS
from support.native_callables import native_callables

TESTS = pathlib.Path(__file__).resolve().parent.parent


def read_only(values):
    values = np.array(values)
    values.flags.writeable = False
    return values


class HugeShape:
    """Claims a shape beyond every C++ index; reads as two 1.0 cells."""
    shape = (2**70, 2**70)
    ndim = 2

    @property
    def values(self):
        return self

    def __getitem__(self, index):
        return 1.0

    def __len__(self):
        return 2

    def __iter__(self):
        return iter([1.0, 1.0])

    def __eq__(self, other):
        return type(other) is HugeShape

    def __hash__(self):
        return 0


INPUTS = {
    "none": None,
    "int": 5,
    "huge int": 2**70,
    "huge negative int": -2**70,
    "text": "latitude",
    "empty list": [],
    "list": [1.0, -2.0, 3.0],
    "list of lists": [[1, 2], [3, 4]],
    "dict": {"a": 1, "b": [2.0]},
    "0-d array": np.array(3.0),
    "empty float": np.array([], dtype=float),
    "empty object": np.array([], dtype=object),
    "2-d float": np.arange(6.0).reshape(3, 2),
    "read-only float": read_only([1.0, np.nan, np.inf, -np.inf]),
    "non-contiguous": np.arange(20.0)[::3],
    "reversed int": np.arange(10)[::-1],
    "column of c-order 2-d": np.arange(12.0).reshape(4, 3)[:, 1],
    "big-endian": np.arange(5, dtype=">f8"),
    "float16": np.array([1, 2, np.nan], dtype=np.float16),
    "complex": np.array([1 + 2j, 3j]),
    "datetime64": np.array(["2020-01-01", "NaT"], dtype="datetime64[ns]"),
    "bool": np.array([True, False, True]),
    "uint64 extremes": np.array([0, 2**64 - 1], dtype=np.uint64),
    "mixed objects": np.array(["a", 1, None, np.nan, 2.5, object()], dtype=object),
    "non-ascii text": np.array(["école", "naïve", "日本語", "🙂", ""], dtype=object),
    "long text": np.array(["x" * 100_000, "y"], dtype=object),
    "fixed-width text": np.array(["ab", "cd"]),
    "series": pd.Series([40.7, np.nan, 40.8], name="pickup_latitude"),
    "str series": pd.Series(["2020-01-01", None, "abc"], name="when"),
    "nullable ints": pd.Series([1, None, 3], dtype="Int64", name="ids"),
    "categorical": pd.Series(["a", "b", "a"], dtype="category", name="cat"),
    "frame": pd.DataFrame({"a": [1.0, 2.0], "b": [3, 4]}),
    "one-column frame": pd.DataFrame({"a": [1.0, np.nan, -2.0]}),
    "empty frame": pd.DataFrame(),
    "huge shape": HugeShape(),
}


def load_sweep_tables():
    """{(module name, qualname): [calls]}, the keys of callables that change
    their input by design (and (key, index) of single such calls), and
    {key: known fault}, from every tests/*/sweep_cases.py."""
    table, in_place, known_faults = {}, set(), {}
    for path in sorted(TESTS.glob("*/sweep_cases.py")):
        spec = importlib.util.spec_from_file_location(f"sweep_cases_{path.parent.name}", path)
        cases = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(cases)
        module = cases.MODULE.__name__
        for qualname, calls in cases.CALLS.items():
            calls = calls if isinstance(calls, list) else [calls]
            table.setdefault((module, qualname), []).extend(calls)
        in_place |= {(module, qualname) for qualname in getattr(cases, "IN_PLACE", ())}
        for qualname, calls in getattr(cases, "IN_PLACE_CALLS", {}).items():
            calls = calls if isinstance(calls, list) else [calls]
            entries = table.setdefault((module, qualname), [])
            in_place |= {((module, qualname), len(entries) + k) for k in range(len(calls))}
            entries.extend(calls)
        known_faults.update({(module, qualname): fault
                             for qualname, fault in getattr(cases, "KNOWN_FAULTS", {}).items()})
    return table, in_place, known_faults


TABLE, IN_PLACE, KNOWN_FAULTS = load_sweep_tables()
NATIVE = {(entry.module.__name__, entry.function.__qualname__) for entry in native_callables()}


def test_every_native_callable_is_swept():
    missing = [f"{module}: {qualname}" for module, qualname in sorted(NATIVE - TABLE.keys())]
    stale = [f"{module}: {qualname}" for module, qualname in sorted(TABLE.keys() - NATIVE)]
    assert not missing, "native callables without a sweep entry:\n" + "\n".join(missing)
    assert not stale, "sweep entries naming no native callable:\n" + "\n".join(stale)


def same(a, b):
    """Whether `a` still holds what its copy `b` held: same type, same
    content, cell objects compared by identity or value, NaN equal to NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, (pd.Series, pd.DataFrame)):
        return a.equals(b) and a.index.equals(b.index)
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and a.shape == b.shape and all(
            same_cell(x, y) for x, y in zip(a.ravel().tolist(), b.ravel().tolist()))
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return same_cell(a, b)


def same_cell(x, y):
    if x is y:
        return True
    if isinstance(x, float) and isinstance(y, float) and math.isnan(x) and math.isnan(y):
        return True
    return type(x) is type(y) and x == y


def test_the_comparison_sees_changed_content():
    assert not same([1.0, -2.0, 3.0], [9, 9])
    assert not same([1.0, -2.0, 3.0], [1.0, -2.0, 4.0])
    assert not same({"a": 1}, {"a": 2})
    assert not same([[1, 2]], [[1, 3]])
    assert same([1.0, float("nan")], [1.0, float("nan")])


@pytest.mark.parametrize("message, leaks", [
    ("Unable to cast Python instance of type <class 'int'> to C++ type '?' (#define "
     "PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)", True),
    ("Unable to cast Python instance of type <class 'int'> to C++ type 'long'", True),
    ("f(): incompatible function arguments. The following argument types are supported:\n"
     "    1. (arg0: int) -> int\n\nInvoked with: 'a'", True),
    ("std::bad_alloc", True),
    ("cannot fit 'int' into an index-sized integer", False),
    ("list index out of range", False),
    ("Input dimensions not the same as in fit (4) and predict (5)", False),
])
def test_the_leak_pattern_knows_the_binding_texts(message, leaks):
    assert bool(LEAKS.search(message)) is leaks


def deep_enough_copy(value):
    """A separate container holding the very same cells (nested lists and
    dicts copied too, so a change inside them shows)."""
    if isinstance(value, (list, dict)):
        return copy.deepcopy(value)
    return value.copy() if hasattr(value, "copy") else copy.copy(value)


CASES = [pytest.param(key, i, id=f"{key[0].rsplit('.', 1)[-1]}:{key[1]}#{i}",
                      marks=[pytest.mark.xfail(reason=KNOWN_FAULTS[key], strict=False)]
                      if key in KNOWN_FAULTS else [])
         for key in sorted(TABLE) for i in range(len(TABLE[key]))]


@pytest.mark.parametrize("key, index", CASES)
def test_odd_input_gives_an_answer_or_an_ordinary_exception(key, index):
    call = TABLE[key][index]
    for label, value in INPUTS.items():
        before = deep_enough_copy(value)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                call(value)
            except SystemError as error:
                pytest.fail(f"{key[1]} on {label}: SystemError {error}")
            except Exception as error:  # an ordinary exception is a fine answer
                assert not LEAKS.search(str(error)), f"{key[1]} on {label}: {error}"
        assert key in IN_PLACE or (key, index) in IN_PLACE or same(value, before), \
            f"{key[1]} changed the input {label}"


@pytest.mark.parametrize("key, index", CASES)
def test_cells_rewriting_their_container_mid_scan_do_no_harm(key, index):
    call = TABLE[key][index]
    for label, make in self_rewriting.INPUTS.items():
        value = make()
        result = None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                result = call(value)
            except SystemError as error:
                pytest.fail(f"{key[1]} on {label}: SystemError {error}")
            except Exception as error:  # an ordinary exception is a fine answer
                assert not LEAKS.search(str(error)), f"{key[1]} on {label}: {error}"
        self_rewriting.touch(result)
        self_rewriting.touch(value)
