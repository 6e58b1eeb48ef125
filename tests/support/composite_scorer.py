"""A stand-in for the optional sibling package's composite scorer.

`kestro_common.sklearn.composite_scorer.CompositeScorer` is not installed on
this machine. The scorers module only imports that class, builds one instance
with `use_cache=False` and registers it as the scorer "CompositeScorer"; this
stand-in offers that much: a scorer (estimator, X, y_true) that averages the
estimator's `score` with the negated mean absolute error, and records how it
was built.

`install()` puts it into sys.modules under the sibling package's import path,
so a fresh interpreter that then imports the scorers module finds it.
"""
import sys
import types

import numpy as np

MODULE = "kestro_common.sklearn.composite_scorer"


class CompositeScorer:
    instances = 0

    def __init__(self, use_cache=True):
        self.use_cache = use_cache
        type(self).instances += 1

    def __call__(self, estimator, X, y_true, sample_weight=None):
        y_pred = estimator.predict(X)
        error = np.average(np.abs(np.asarray(y_true) - y_pred), weights=sample_weight)
        return (estimator.score(X, y_true) - error) / 2


def install(module=None):
    """Registers `module` (this one by default) as the sibling package's
    composite_scorer module, creating its parent packages."""
    module = module if module is not None else sys.modules[__name__]
    parts = MODULE.split(".")
    for depth in range(1, len(parts)):
        name = ".".join(parts[:depth])
        package = sys.modules.setdefault(name, types.ModuleType(name))
        package.__path__ = []
    sys.modules[MODULE] = module
    return module
