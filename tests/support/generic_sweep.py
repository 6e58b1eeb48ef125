"""Sweep entries that need no knowledge of a module: every native callable of
the module gets the odd input x for each of its required parameters (self
and cls included, so methods also meet an instance that is not one). A
module's sweep_cases.py may start from these and replace entries by calls
that reach deeper into its functions."""
import inspect

from support.native_callables import native_callables


def required_count(function):
    parameters = inspect.signature(function).parameters.values()
    return sum(1 for p in parameters
               if p.default is p.empty and p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD))


def generic_calls(module):
    """{qualname: call of x} for every native callable of `module`."""
    calls = {}
    for entry in native_callables():
        if entry.module is not module:
            continue
        function = entry.function
        count = required_count(function)
        calls[function.__qualname__] = (lambda f, n: lambda x: f(*([x] * n)))(function, count)
    return calls
