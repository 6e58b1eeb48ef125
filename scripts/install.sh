#!/usr/bin/env bash
# Creates .venv (when missing) and installs kestro_libs into it, built from
# this checkout against the pinned versions of constraints.txt.
#   scripts/install.sh          # the package
#   scripts/install.sh test     # the package with its test extras
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x .venv/bin/python ] || python3 -m venv .venv
.venv/bin/pip install -q -c constraints.txt scikit-build-core pybind11 cmake ninja
.venv/bin/pip install -q --no-build-isolation -c constraints.txt ".${1:+[$1]}"
