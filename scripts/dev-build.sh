#!/usr/bin/env bash
# Incremental development build: compiles into build/dev-<tag> and stages an
# importable package tree there, without touching the virtual environment.
# Several builds with different tags can run side by side.
#   scripts/dev-build.sh mytag && PYTHONPATH=build/dev-mytag/stage .venv/bin/pytest tests/...
# BUILD_TYPE=RelWithDebInfo keeps symbols and line tables for a profiler.
set -euo pipefail
tag=${1:-main}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/dev-$tag
py=$root/.venv/bin/python
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DPython_EXECUTABLE="$py" -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" \
  -DCMAKE_INSTALL_PREFIX="$build/stage/kestro_libs" >/dev/null
cmake --build "$build"
rm -rf "$build/stage"
mkdir -p "$build/stage"
cp -r "$root/src/kestro_libs" "$build/stage/"
cmake --install "$build" >/dev/null
echo "staged: PYTHONPATH=$build/stage"
