#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# ./run.sh as a user meets it: --help and a mistaken option do nothing but
# talk; --json gives one JSON document per boot on stdout; a second run reuses
# the provisioned state. cmake is replaced by a stub that notes each call, so
# the test sees whether the build was started and never rebuilds the tree it
# runs in.
# Usage: RunScriptTest.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/cmake" <<STUB
#!/bin/sh
echo "cmake \$*" >> "$work/cmake-calls"
STUB
chmod +x "$work/bin/cmake"
export PATH="$work/bin:$PATH" BUILD_DIR="$build"
fail() { echo "FAIL: $*" >&2; exit 1; }

# --help: the usage on stdout, exit 0, nothing started.
"$src/run.sh" --help > "$work/help" 2> "$work/help.err" || fail "--help exited $?"
grep -q '^Usage: ./run.sh' "$work/help" || fail "--help printed no usage: $(cat "$work/help")"
[ ! -e "$work/cmake-calls" ] || fail "--help started the build"

# Mistakes: exit 2 with a message, before anything runs.
for args in "--bogus" "--log-level loud" "--log-level" "--order sideways" "--bmc 127.0.0.1:9" "--bmc-user admin" \
    "--bmc 127.0.0.1:9 --bmc-user admin --bmc-password-file /nonexistent" "--bmc 127.0.0.1:9 --bmc-user admin --bmc-cipher-suite x"; do
  status=0
  # shellcheck disable=SC2086
  IPMI_PASSWORD=unused "$src/run.sh" $args > /dev/null 2> "$work/err" || status=$?
  [ "$status" = 2 ] || fail "'$args' exited $status, not 2"
  grep -q 'run.sh: ' "$work/err" || fail "'$args' gave no message"
  [ ! -e "$work/cmake-calls" ] || fail "'$args' started the build"
done
status=0
env -u IPMI_PASSWORD "$src/run.sh" --bmc 127.0.0.1:9 --bmc-user admin > /dev/null 2> "$work/err" || status=$?
[ "$status" = 2 ] && grep -q 'needs the password' "$work/err" || fail "--bmc without a password exited $status"
[ ! -e "$work/cmake-calls" ] || fail "--bmc without a password started the build"
status=0
JOBS=0 "$src/run.sh" > /dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "JOBS=0 exited $status, not 2"

# --json: stdout is JSON Lines, one document per boot; the banners and the
# build went to stderr.
JOBS=3 "$src/run.sh" --json --out "$work/job" > "$work/out.jsonl" 2> "$work/err" || fail "--json run failed: $(cat "$work/err")"
grep -q -- '--build .* -j 3 ' "$work/cmake-calls" || fail "JOBS=3 did not reach the build: $(cat "$work/cmake-calls")"
python3 - "$work/out.jsonl" <<'PY' || fail "stdout is not two JSON documents, one a line"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
docs = [json.loads(l) for l in lines]
assert len(docs) == 2, len(docs)
assert [len(d["bmc_requests"]) for d in docs] == [0, 2], [len(d["bmc_requests"]) for d in docs]
PY
grep -q '^== 2. boot' "$work/err" || fail "the banners are not on stderr"

# A second run with the same inputs provisions nothing; --fresh does.
"$src/run.sh" --out "$work/job" > "$work/second" 2>&1 || fail "second run failed"
grep -q 'reusing the state provisioned' "$work/second" || fail "the second run provisioned again"
grep -q '^== provisioned' "$work/second" && fail "the second run provisioned again"
"$src/run.sh" --fresh --out "$work/job" > "$work/third" 2>&1 || fail "--fresh run failed"
grep -q '^== provisioned' "$work/third" || fail "--fresh did not provision"
# The reused state tells the same story as a fresh one.
diff <(sed -n '/^== 3/,$p' "$work/second") <(sed -n '/^== 3/,$p' "$work/third") > /dev/null ||
  fail "the reused state told another story"
echo "run.sh behaves"
