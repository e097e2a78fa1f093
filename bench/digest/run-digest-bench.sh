#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs the digest benchmark against OpenSSL's default path and against its
# generic code (processor-specific paths off), and prints both ratio tables.
# The full benchmark output of each run is kept in the directory named by
# DIGEST_BENCH_OUT when it is set.
# Usage: run-digest-bench.sh path/to/DigestBench [benchmark options]
set -e
if [ $# -lt 1 ]; then
  echo "usage: $0 path/to/DigestBench [benchmark options]" >&2
  exit 2
fi
bench=$1
shift
if [ -n "$DIGEST_BENCH_OUT" ]; then
  out=$DIGEST_BENCH_OUT
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
# The table is built from every repetition, so the options must not ask for
# aggregates alone (the table would fall back to medians).
env -u OPENSSL_ia32cap "$bench" "$@" >"$out/default.txt"
OPENSSL_ia32cap=0:0 "$bench" "$@" >"$out/generic.txt"
for f in default generic; do
  sed -n '/^OpenSSL path:/,$p' "$out/$f.txt"
  echo
done
