#!/usr/bin/env bash
# Installs kestro_libs with its test extras into .venv and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh test
.venv/bin/pytest -p no:cacheprovider "$@"
