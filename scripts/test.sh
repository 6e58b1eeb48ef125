#!/usr/bin/env bash
# Installs kestro_libs with its test extras into .venv and runs the test suite
# on several processes: TEST_WORKERS of them, by default one per core.
#   bash scripts/test.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh test
.venv/bin/pytest -p no:cacheprovider -n "${TEST_WORKERS:-$(nproc)}" "$@"
