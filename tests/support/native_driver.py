"""Builds a small C++ test driver from native source files, the way the
tests of the digest kernels check them against hashlib: compiled without any
-m flag, as the package is. Skips the test when there is no compiler."""
import pathlib
import shutil
import subprocess

import pytest

NATIVE = pathlib.Path(__file__).resolve().parents[2] / "native"


def build_driver(folder, name, sources, optimise="-O2"):
    """Compiles `sources` (paths) with native/ on the include path into
    folder/name and returns the executable's path."""
    compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if compiler is None:
        pytest.skip(f"no C++ compiler to build {name}")
    exe = pathlib.Path(folder) / name
    subprocess.run([compiler, "-std=c++17", optimise, f"-I{NATIVE}",
                    *map(str, sources), "-o", str(exe)], check=True)
    return exe
