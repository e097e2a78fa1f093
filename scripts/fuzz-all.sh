#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the libFuzzer targets (clang-14, ASan + UBSan, own build tree) and
# runs every one of them for a while, several at a time, each growing its own
# corpus from the committed seeds. Prints each target's executions, coverage
# and corpus at the end; a finding is kept in <build>/fuzz/findings/<target>/.
#
#   scripts/fuzz-all.sh [seconds per target, default 600] [parallel jobs, default 6]
#   FUZZ_BUILD=dir    build tree (default build-fuzz)
#   FUZZ_TARGETS="GptMeasure Inventory"   only these
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
jobs=${2:-6}
build=${FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCORVANE_FUZZ=ON \
  -DCORVANE_FIRMWARE_IMAGES=OFF -DCORVANE_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target FuzzTargets -j "$jobs"

targets=${FUZZ_TARGETS:-$(cd fuzz/corpus && ls)}
out="$build/fuzz/long"
mkdir -p "$out"

# The input size limit of each target, as its ctest run has it.
max_len() {
  local len
  len=$(awk -v t="$1" '$1 == t {print $2}' "$build/fuzz/max-len.txt")
  if [ -z "$len" ]; then
    echo "no input size limit for $1 in $build/fuzz/max-len.txt" >&2
    return 1
  fi
  echo "$len"
}

run_one() {
  local t=$1 len
  local corpus="$out/corpus/$t" findings="$build/fuzz/findings/$t"
  len=$(max_len "$t") || return 1
  mkdir -p "$corpus" "$findings"
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz-$t" -max_total_time="$seconds" -max_len="$len" -timeout=20 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "fuzz/corpus/$t" >"$out/$t.log" 2>&1
}

pids=()
names=()
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done

status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "FINDING in ${names[$i]}: see $out/${names[$i]}.log and $build/fuzz/findings/${names[$i]}/"
    status=1
  fi
done

# Coverage of the drivers' own code (metric-check/, disk-info/, uefi/lib/)
# by each grown corpus: edges taken, of the edges of the driver functions
# reached. The sanitizers' checks add edges that are never taken when
# nothing is wrong, so the share reads low by design.
driver_edges() {
  "$build/fuzz/fuzz-$1" -runs=0 -max_len="$(max_len "$1")" -print_coverage=1 "$out/corpus/$1" 2>&1 |
    grep -E '^COVERED_FUNC' | grep -E "$PWD/(metric-check|disk-info|uefi/lib)/" |
    awk '{split($5, e, "/"); c += e[1]; t += e[2]; f++} END {printf "%d/%d in %d", c, t, f}'
}

printf '%-15s %12s %8s %8s %8s  %s\n' target executions cov ft corpus "driver edges (functions)"
for t in $targets; do
  log="$out/$t.log"
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}')
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(echo "$last" | grep -o 'cov: [0-9]*' | awk '{print $2}')
  ft=$(echo "$last" | grep -o 'ft: [0-9]*' | awk '{print $2}')
  corp=$(echo "$last" | grep -o 'corp: [0-9]*' | awk '{print $2}')
  printf '%-15s %12s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$(driver_edges "$t")"
done
exit $status
