"""Every native function, fed odd input, answers or raises an ordinary
exception; none crashes the interpreter, raises SystemError, leaks C++
internals into its message or changes what it was given.

Every native callable of every extension module is swept. A module that
needs only the generic entries (support.generic_sweep.generic_calls: x for
each required parameter) needs no file. A module that reaches deeper holds
`sweep_cases.py` in its test folder (found automatically as
tests/<folder>/sweep_cases.py) defining

    MODULE = <the extension module>
    CALLS = {"<__qualname__ of a native callable>": lambda x: ...,   # or a list
             ...}

with an entry for EVERY native callable of the module (functions, methods,
class and static methods, property accessors), each a callable of one
argument that hands the odd input x to that callable. A native callable
of such a module without an entry, or an entry naming no native callable,
fails the sweep. generic_calls(MODULE) gives a first entry for every callable
to start from. Four optional names:

    IN_PLACE = {"<qualname>", ...}       # documented to change its argument
    IN_PLACE_CALLS = {"<qualname>": lambda x: ..., ...}   # (or a list) more
        # entries that change their argument by design: only these calls,
        # not the callable's other entries, are exempt from the check
    KNOWN_FAULTS = {"<qualname>": "what goes wrong", ...}   # expected failures
    EXTRA_INPUTS = {"<label>": value, ...}   # odd inputs that matter to this
        # module, handed to its entries beside the common ones
        # (support.odd_inputs.INPUTS)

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
import contextlib
import copy
import importlib.util
import math
import pathlib
import random
import warnings

import numpy as np
import pandas as pd
import pytest

from support import self_rewriting
from support.binding_text import LEAKS
from support.general_paths import (SWITCH, assert_as_general_paths, general_paths_only, outcome,
                                   same_answer)
from support.generic_sweep import generic_calls
from support.native_callables import native_callables
from support.odd_inputs import INPUTS, remapped

TESTS = pathlib.Path(__file__).resolve().parent.parent


def load_sweep_tables():
    """{(module name, qualname): [calls]}, the keys of callables that change
    their input by design (and (key, index) of single such calls),
    {key: known fault} and {module name: {label: extra input}}, from every
    tests/*/sweep_cases.py; a module without one gets the generic entries."""
    table, in_place, known_faults, extra_inputs = {}, set(), {}, {}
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
        extra_inputs[module] = dict(getattr(cases, "EXTRA_INPUTS", {}))
    with_file = {module for module, _ in table}
    for entry in native_callables():
        module = entry.module
        if module.__name__ not in with_file:
            for qualname, call in generic_calls(module).items():
                table.setdefault((module.__name__, qualname), [call])
    return table, in_place, known_faults, extra_inputs


TABLE, IN_PLACE, KNOWN_FAULTS, EXTRA_INPUTS = load_sweep_tables()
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
        # The cells in memory (a masked array's masked ones too) and the mask.
        return (a.dtype == b.dtype and a.shape == b.shape
                and np.array_equal(np.ma.getmaskarray(a), np.ma.getmaskarray(b))
                and all(same_cell(x, y) for x, y in zip(np.asarray(a).ravel().tolist(),
                                                        np.asarray(b).ravel().tolist())))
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
    for label, value in {**INPUTS, **EXTRA_INPUTS.get(key[0], {})}.items():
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


def in_other_byte_order(value):
    return isinstance(value, np.ndarray) and value.dtype.byteorder not in ("=", "|")


# The odd inputs that are array subclasses (masked arrays, matrices, a
# subclass of the caller's or of np.memmap); those that hold a plain array's
# values in another form (np.memmap itself, cells in the other byte order);
# and every module with fast paths.
SUBCLASS_INPUTS = {label: value for label, value in INPUTS.items()
                   if isinstance(value, np.ndarray) and type(value) not in (np.ndarray, np.memmap)}
TWINNED_INPUTS = {label: value for label, value in INPUTS.items()
                  if type(value) is np.memmap or (type(value) is np.ndarray and in_other_byte_order(value))}
# The modules whose every entry reads cells in the other byte order as the
# same values in this machine's order.
BYTE_ORDER_MODULES = {"kestro_libs.utils.quendry", "kestro_libs.transformers.exportable"}
SWITCHED = list({entry.module.__name__: entry.module for entry in native_callables()
                 if hasattr(entry.module, SWITCH)}.values())


@pytest.mark.parametrize("key, index", CASES)
def test_array_subclasses_get_the_general_paths_answer(key, index):
    """An array subclass takes the general route at every gate: each entry
    handed one answers (or fails) as with every module's switch set. Each
    call draws from freshly seeded random generators; entries whose answer
    still changes from one call to the next (counters) are compared where
    they repeat themselves only."""
    call = TABLE[key][index]

    def run(value):
        random.seed(0)
        np.random.seed(0)
        return call(deep_enough_copy(value))

    for label, value in SUBCLASS_INPUTS.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            first, again = outcome(lambda: run(value)), outcome(lambda: run(value))
            if first[0] != again[0] or not same_answer(first[1], again[1]):
                continue
            try:
                assert_as_general_paths(lambda: run(value), *SWITCHED)
            except AssertionError as error:
                raise AssertionError(f"{key[1]} on {label}: {error}") from None


def plain_twin(value, native=True):
    """The values `value` (an np.memmap, or an array in the other byte order)
    holds now, in a plain ndarray in this machine's byte order (in its own
    when not `native`), writable as `value` is."""
    plain = np.array(value, dtype=value.dtype.newbyteorder("=") if native else value.dtype)
    plain.flags.writeable = value.flags.writeable
    return plain


def fresh(value):
    """A new array of `value`'s form and values: a memmap of a file of its
    own, or a copy as writable as `value`."""
    if type(value) is np.memmap:
        return remapped(value)
    copy = value.copy()
    copy.flags.writeable = value.flags.writeable
    return copy


def as_seen_from(answer, given, native=True):
    """`answer` with `given` itself standing as "the input", and every array
    that is a view of `given` (an np.memmap over the caller's file, which
    numpy keeps a memmap; cells in the caller's byte order) as its plain
    twin, so that the answer on `given` compares with the answer on the plain
    array it stands for. A memmap that maps no file (numpy's copy of one)
    stays a memmap and compares as another type."""
    if answer is given:
        return "the input"
    if type(answer) in (np.ndarray, np.memmap) and (np.shares_memory(answer, given)
                                                   or (native and in_other_byte_order(answer))):
        # A view of the input, or cells numpy keeps in the caller's byte order
        # (np.unique, copy and take keep it): the same values.
        return plain_twin(answer, native)
    if isinstance(answer, (list, tuple)) and type(answer) in (list, tuple):
        return type(answer)(as_seen_from(item, given, native) for item in answer)
    if type(answer) is dict:
        return {key: as_seen_from(item, given, native) for key, item in answer.items()}
    if type(answer).__eq__ is object.__eq__ and hasattr(answer, "__dict__"):
        # An object compared by its attributes (same_answer), seen the same way.
        return type(answer), as_seen_from(vars(answer), given, native)
    return answer


def same_outcome(got, expected):
    if got[0] != expected[0]:
        return False
    return got[1] is expected[1] if got[0] == "raises" else same_answer(got[1], expected[1])


@pytest.mark.parametrize("key, index", CASES)
def test_memmaps_and_byte_orders_get_the_plain_arrays_answer(key, index):
    """np.memmap, read-only or writable, is read as the ndarray it holds, and
    (by quendry's and exportable's entries) cells in the other byte order as
    the same values in this machine's order: each entry handed one answers
    (or fails) as on the same values in a plain ndarray in native order, as
    writable as it (plain_twin), in value and type, on the fast paths and
    with every module's switch set; an entry that returns its input returns
    it itself. Each call gets a new array
    (a memmap of a file of its own) and draws from freshly seeded random
    generators; entries whose answer on the plain array changes from one
    call to the next are left out.

    An ndarray holds no attributes of its own; a memmap, an instance of a
    Python class, does. An entry that uses its input as an object with
    attributes (as self) therefore goes further on a memmap than the
    AttributeError the ndarray meets: there the memmap's answer is its
    general paths' answer, as for every other subclass."""
    call = TABLE[key][index]
    native = key[0] in BYTE_ORDER_MODULES

    def run(value):
        random.seed(0)
        np.random.seed(0)
        return as_seen_from(call(value), value, native)

    for label, value in TWINNED_INPUTS.items():
        if type(value) is not np.memmap and not native:
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if not same_outcome(outcome(lambda: run(plain_twin(value, native))),
                                outcome(lambda: run(plain_twin(value, native)))):
                continue
            answers = {}
            for route in ("fast paths", "general paths"):
                with general_paths_only(*SWITCHED) if route == "general paths" else contextlib.nullcontext():
                    expected = outcome(lambda: run(plain_twin(value, native)))
                    answers[route] = got = outcome(lambda: run(fresh(value)))
                if expected != ("raises", AttributeError):
                    assert same_outcome(got, expected), \
                        f"{key[1]} on {label} ({route}): {got[1]!r} where the plain array " \
                        f"gives {expected[1]!r}"
            assert same_outcome(answers["fast paths"], answers["general paths"]), \
                f"{key[1]} on {label}: {answers['fast paths'][1]!r} where the general paths give " \
                f"{answers['general paths'][1]!r}"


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
