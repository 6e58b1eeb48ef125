#!/usr/bin/env bash
# Builds kestro_libs with AddressSanitizer and UndefinedBehaviorSanitizer into
# build/sanitize (its own folder, apart from the normal build) and runs the
# test suite against that build, on several processes: TEST_WORKERS of them,
# by default one per core. The run fails when a test fails or when a
# sanitizer reports anything, in a test process or in any process it starts.
#   bash scripts/test-sanitize.sh [pytest arguments]
#
# Needs what scripts/test.sh installs into .venv (it runs scripts/install.sh
# when .venv is missing) and a C++ compiler with its sanitizer runtimes (for
# g++, Debian's libasan8 and libubsan1, installed with g++ itself).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
[ -x .venv/bin/python ] || bash scripts/install.sh test
py=$root/.venv/bin/python
cxx=${CXX:-c++}
build=$root/build/sanitize
reports=$build/reports

asan_runtime=$("$cxx" -print-file-name=libasan.so)
cxx_runtime=$("$cxx" -print-file-name=libstdc++.so)
for runtime in "$asan_runtime" "$cxx_runtime"; do
  if [ ! -e "$runtime" ]; then
    echo "test-sanitize: $cxx has no $(basename "$runtime")" >&2
    exit 1
  fi
done

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# -O1 keeps the build quick and the reports' stack traces readable.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_MODULE_LINKER_FLAGS="$sanitize" \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
  -DPython_EXECUTABLE="$py" -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" \
  -DCMAKE_INSTALL_PREFIX="$build/stage/kestro_libs" >/dev/null
cmake --build "$build"
rm -rf "$build/stage" "$reports"
mkdir -p "$build/stage" "$reports"
cp -r "$root/src/kestro_libs" "$build/stage/"
cmake --install "$build" >/dev/null

# The interpreter is not instrumented, so the ASan runtime is preloaded to
# come first, and the C++ runtime with it: ASan intercepts C++ throws only
# when the C++ runtime is present at start-up, not when an extension module
# brings it in later. Leak detection is off: CPython, numpy and pandas keep memory
# for the life of the process by design. Every report goes to a file under
# $reports, so one written by a child process is seen too.
status=0
LD_PRELOAD="$asan_runtime $cxx_runtime${LD_PRELOAD:+ $LD_PRELOAD}" \
ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=86:log_path=$reports/asan" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87:log_path=$reports/ubsan" \
PYTHONPATH="$build/stage" PYTHONMALLOC=malloc \
  "$py" -m pytest -p no:cacheprovider -q -n "${TEST_WORKERS:-$(nproc)}" "$@" || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "test-sanitize: sanitizer reports:" >&2
  cat "$reports"/* >&2
  exit 1
fi
exit "$status"
