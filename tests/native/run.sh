#!/usr/bin/env bash
# Builds the native harnesses with the host compiler and the sanitizers (once, then only what changed)
# and runs one of them; its exit status is the test's. The cross build's CTest calls this for each
# harness (tests/CMakeLists.txt).
#
# Usage: tests/native/run.sh <build folder> <harness> [harness arguments]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$1
HARNESS=$2
shift 2
HOST_CXX=${QUILLET_HOST_CXX:-g++}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$HERE" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$HOST_CXX" -DCMAKE_BUILD_TYPE= >"$BUILD.configure.log" 2>&1 ||
    { cat "$BUILD.configure.log"; exit 1; }
fi
cmake --build "$BUILD" -j "${JOBS:-2}" >"$BUILD.build.log" 2>&1 || { cat "$BUILD.build.log"; exit 1; }
# Any report ends the harness with a failure; leaks count too.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$BUILD/$HARNESS/${HARNESS}_harness" "$@"
