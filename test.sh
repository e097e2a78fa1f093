#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs every test: installs what is missing, builds both drivers in both
# flavours (PE32+ images and host modules), then runs the host tests, the
# real-firmware boots in QEMU/OVMF and the fault sweep under valgrind's
# memcheck, the host tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a bounded run of every fuzz target
# (scripts/fuzz-all.sh runs them for longer).
#
#   ./test.sh            everything
#   ./test.sh --quick    the tests of the normal build only, without memcheck
#   JOBS=4 ./test.sh     build and test with 4 jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")"

quick=0
[ "${1:-}" = "--quick" ] && quick=1

jobs=${JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: JOBS must be a positive number; got '$jobs'" >&2
  exit 2
fi

scripts/deps.sh all

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

echo "== tests"
skip=()
[ "$quick" = 1 ] && skip=(-LE memcheck)
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 "${skip[@]}"

if [ "$quick" = 1 ]; then
  exit 0
fi

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON \
  -DCORVANE_FIRMWARE_IMAGES=OFF -DCORVANE_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 -LE qemu

echo "== fuzz targets (libFuzzer, ASan + UBSan), a bounded run of each"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCORVANE_FUZZ=ON \
  -DCORVANE_FIRMWARE_IMAGES=OFF -DCORVANE_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target FuzzTargets -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz
