"""Processes started by the code under test, and scripts run in a fresh
interpreter.

joblib keeps its reusable loky executor alive between calls (other tests run
cross-validation with n_jobs=2), so those workers are not counted: only the
plain multiprocessing pool workers a transform starts itself.
"""
import multiprocessing
import os
import signal
import subprocess
import sys


def leftover_pool_workers():
    return [p for p in multiprocessing.active_children()
            if not type(p).__name__.startswith("Loky")]


def spawned_children():
    """Ids of the live children of this process that multiprocessing started
    by spawn or forkserver (their command line runs spawn_main), as the
    operating system lists them (Linux's /proc)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat, open(f"/proc/{entry}/cmdline") as cmdline:
                fields, command = stat.read(), cmdline.read()
        except OSError:  # gone meanwhile
            continue
        parent = int(fields.rsplit(")", 1)[1].split()[1])
        if parent == os.getpid() and "spawn_main" in command:
            found.append(int(entry))
    return found


def run_script(code, timeout, path=None, stdin=False):
    """Runs `code` with `python -c` (given a `path`, written there and run as
    a file; with `stdin`, fed to `python -` on its standard input) in a fresh
    interpreter with this test run's import path, in a session of its own, and
    returns the completed process (text output). On a timeout the script and
    every process it started are killed, then TimeoutExpired is raised."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    if path is not None:
        path.write_text(code)
        command = [sys.executable, str(path)]
    elif stdin:
        command = [sys.executable, "-"]
    else:
        command = [sys.executable, "-c", code]
    script = subprocess.Popen(command, env=env, stdin=subprocess.PIPE if stdin else None,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              start_new_session=True)
    try:
        out, err = script.communicate(code if stdin else None, timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(script.pid, signal.SIGKILL)
        script.communicate()
        raise
    return subprocess.CompletedProcess(script.args, script.returncode, out, err)
