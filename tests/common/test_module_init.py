"""An extension module whose body fails while it loads raises the original
exception, as a Python module would: a missing dependency stays
ModuleNotFoundError, an interrupt stays KeyboardInterrupt, and an error of
the caller's own type arrives as the very object that was raised."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

MODULES = [
    "kestro_libs.taviron.transforms.ossery",
    "kestro_libs.utils.mirrow",
    "kestro_libs.utils.prandel",
    "kestro_libs.taviron.transforms.zorvel",
    "kestro_libs.utils.quendry",
    "kestro_libs.taviron.transforms.varnel",
    "kestro_libs.sklearn.galdric",
    "kestro_libs.taviron.transforms.tolvane",
    "kestro_libs.transformers.exportable",
]

# Every module body imports numpy or pandas first (directly or through its
# dependencies); nothing has imported them yet in the fresh interpreter.
BLOCKERS = {
    "missing": "sys.modules['numpy'] = sys.modules['pandas'] = None\nraised = None\n",
    "finder": textwrap.dedent("""
        class Broken(Exception):
            pass
        raised = {error}
        class Failing:
            def find_spec(self, name, path=None, target=None):
                if name in ("numpy", "pandas"):
                    raise raised
        sys.meta_path.insert(0, Failing())
    """),
}

SCRIPT = """
import importlib, json, sys
{blocker}
try:
    importlib.import_module({module!r})
    outcome = {{"type": None}}
except BaseException as error:
    outcome = {{"type": type(error).__name__, "same": raised is None or error is raised,
                "cause": type(error.__cause__).__name__ if error.__cause__ else None}}
print(json.dumps(outcome))
"""


def import_in_fresh_interpreter(module, blocker):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([sys.executable, "-c", SCRIPT.format(blocker=blocker, module=module)],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("blocker, expected", [
    (BLOCKERS["missing"], "ModuleNotFoundError"),
    (BLOCKERS["finder"].format(error="KeyboardInterrupt()"), "KeyboardInterrupt"),
    (BLOCKERS["finder"].format(error="Broken('numpy is broken')"), "Broken"),
    (BLOCKERS["finder"].format(error="ImportError('numpy is broken')"), "ImportError"),
], ids=["missing dependency", "interrupt", "own exception", "import error"])
@pytest.mark.parametrize("module", MODULES, ids=lambda name: name.rsplit(".", 1)[1])
def test_failing_module_body_raises_the_original_exception(module, blocker, expected):
    outcome = import_in_fresh_interpreter(module, blocker)
    assert outcome == {"type": expected, "same": True, "cause": None}


IDENTITY_SCRIPT = """
import importlib.util, json, sys
spec = importlib.util.spec_from_file_location({name!r}, {path!r})
try:
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
    outcome = {{"type": None}}
except BaseException as error:
    outcome = {{"type": type(error).__name__, "message": str(error)}}
print(json.dumps(outcome))
"""


@pytest.mark.parametrize("module", MODULES, ids=lambda name: name.rsplit(".", 1)[1])
def test_a_module_loaded_under_another_name_refuses_to_load(module):
    """Each module knows the import path the build gave it: the same binary
    loaded under its bare name fails with ImportError naming both."""
    import importlib.util
    short = module.rsplit(".", 1)[1]
    path = importlib.util.find_spec(module).origin
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([sys.executable, "-c", IDENTITY_SCRIPT.format(name=short, path=path)],
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout.strip().splitlines()[-1])
    assert outcome == {"type": "ImportError", "message":
                       f"extension module built as {module} is imported as {short}"}
