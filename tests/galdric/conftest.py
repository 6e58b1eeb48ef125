import json
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest


@pytest.fixture(scope="session")
def galdric():
    from kestro_libs.sklearn import galdric

    return galdric


def _reference_gini(actual, pred):
    """The statistic written with numpy: rows (actual, pred, position) ranked
    by lexsort on (position, -pred), then sum and sum of cumsum."""
    assert len(actual) == len(pred)
    rows = np.asarray(np.c_[actual, pred, np.arange(len(actual))], dtype=np.float64)
    rows = rows[np.lexsort((rows[:, 2], -1 * rows[:, 1]))]
    total = rows[:, 0].sum()
    gini_sum = rows[:, 0].cumsum().sum() / total
    gini_sum -= (len(actual) + 1) / 2.0
    return gini_sum / len(actual)


@pytest.fixture(scope="session")
def reference_gini():
    return _reference_gini


@pytest.fixture(scope="session")
def quiet():
    """Runs a call with numpy's runtime warnings recorded, not shown."""
    def call(fn, *args):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = fn(*args)
        return result, [str(w.message) for w in caught]

    return call


@pytest.fixture(scope="session")
def fresh_python():
    """Runs a script in a new interpreter (nothing registered yet) and returns
    what it printed as JSON on its last line."""
    def run(script, *flags):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path),
                   PYTHONDONTWRITEBYTECODE="1")
        done = subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(script)], env=env,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.strip().splitlines()[-1])

    return run
