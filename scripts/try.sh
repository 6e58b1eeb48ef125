#!/usr/bin/env bash
# Installs kestro_libs into .venv and runs the quickstart example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
.venv/bin/python examples/quickstart.py
