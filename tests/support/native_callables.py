"""Every native callable of every kestro_libs extension module, found by
walking the installed package, so tests over them cover new modules without
new test code."""
import importlib
import importlib.machinery
import inspect
import pkgutil
from dataclasses import dataclass

import kestro_libs


def extension_modules():
    """Every extension module of the package, imported."""
    found = []
    for info in pkgutil.walk_packages(kestro_libs.__path__, "kestro_libs."):
        module = importlib.import_module(info.name)
        if str(getattr(module, "__file__", "")).endswith(
                tuple(importlib.machinery.EXTENSION_SUFFIXES)):
            found.append(module)
    return found


def is_native(value):
    kind = type(value)
    return kind.__module__ == "kestro_libs" and kind.__name__ == "native_function"


@dataclass
class NativeCallable:
    module: object
    owner: object  # the class it belongs to, or None for a module function
    kind: str      # function, method, classmethod, staticmethod, property
    function: object  # the native function itself (self / cls not bound)

    @property
    def label(self):
        return f"{self.module.__name__.rsplit('.', 1)[-1]}:{self.function.__qualname__}"

    @property
    def short_module(self):
        return self.module.__name__.rsplit(".", 1)[-1]


def native_callables():
    """Every function, method, class method, static method and property
    accessor the extension modules define natively."""
    found = []
    for module in extension_modules():
        for value in vars(module).values():
            if getattr(value, "__module__", None) != module.__name__:
                continue
            if is_native(value):
                found.append(NativeCallable(module, None, "function", value))
            elif isinstance(value, type):
                for member in vars(value).values():
                    if is_native(member):
                        found.append(NativeCallable(module, value, "method", member))
                    elif isinstance(member, classmethod) and is_native(member.__func__):
                        found.append(NativeCallable(module, value, "classmethod", member.__func__))
                    elif isinstance(member, staticmethod) and is_native(member.__func__):
                        found.append(NativeCallable(module, value, "staticmethod",
                                                    member.__func__))
                    elif isinstance(member, property):
                        found.extend(NativeCallable(module, value, "property", accessor)
                                     for accessor in (member.fget, member.fset)
                                     if is_native(accessor))
    return found


def python_twin(function):
    """A pure-Python function with the native function's name, qualified name
    and signature (defaults replaced by None, annotations left out: only how
    arguments bind matters), whose body does nothing."""
    signature = inspect.signature(function)
    parameters = [p.replace(default=None) if p.default is not p.empty else p
                  for p in signature.parameters.values()]
    parameters = [p.replace(annotation=p.empty) for p in parameters]
    bare = signature.replace(parameters=parameters, return_annotation=signature.empty)
    namespace = {}
    exec(f"def {function.__name__}{bare}: pass", namespace)
    twin = namespace[function.__name__]
    twin.__qualname__ = function.__qualname__
    return twin
