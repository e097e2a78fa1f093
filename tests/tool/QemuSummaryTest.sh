#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The summary qemu/boot.sh ends with, made from the debug console of one real
# boot (qemu-summary/: its report lines, and the run's records read after it):
# the drivers by name and order, the metrics that changed, the BMC requests
# decoded and kept as files, the event log kept and PCR 6 replayed from it,
# the empty platform password before and after the run. Then the same log with
# one fact changed at a time, to see the summary tell it.
# Usage: QemuSummaryTest.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
fixture=$src/tests/tool/qemu-summary
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

summary() {  # summary LOG OUT: the summary of LOG, files into OUT
  mkdir -p "$2"
  python3 "$src/qemu/boot-summary.py" --log "$1" --out "$2" --emuboot "$build/tools/emuboot/emuboot" \
    --fwvol "$build/tools/fwvol/fwvol" --reference "$fixture/reference.bin" --current "$fixture/current.bin"
}
has() {  # has FILE TEXT
  grep -qF -- "$2" "$1" || fail "no '$2' in: $(cat "$1")"
}

summary "$fixture/DEBUG.log" "$work/a" > "$work/a.txt"
has "$work/a.txt" "drivers dispatched, in order: QemuConsole, Dravik, QemuPlatform, Corvane, QemuCheck"
has "$work/a.txt" "Corvane's run: started, ended"
has "$work/a.txt" "metrics changed: SecureBootHash, SnHash"
# The machine has no BMC: each of the two reports is tried five times.
has "$work/a.txt" "BMC requests: 10"
has "$work/a.txt" 'CredibleDesc      "SecureBoot Verify Fail"'
has "$work/a.txt" 'CredibleDesc      "S7 SAS-A0002 Added"'
for n in 1 2 3 4 5 6 7 8 9 10; do
  [ "$(wc -c < "$work/a/bmc-request-$n.bin")" = 107 ] || fail "bmc-request-$n.bin is not the 107-byte request"
done
"$build/tools/emuboot/emuboot" decode bmc "$(od -An -v -tx1 "$work/a/bmc-request-6.bin" | tr -d ' \n')" | grep -q 'S7 SAS-A0002 Added' ||
  fail "bmc-request-6.bin does not hold the second report"
[ "$(wc -c < "$work/a/eventlog.bin")" = 2211 ] || fail "eventlog.bin is not the 2211-byte log"
held=5fffedd21cef38cae6283a8c52c34bc29be491ab42aee22debf59a4f1014125b
has "$work/a.txt" "PCR 6 sha256 replayed: $held from 1 entries: MATCH"
has "$work/a.txt" "empty platform password after the run: refused (0x9A2)"
has "$work/a.txt" "empty platform password before the run: accepted"

# PCR 6 other than the log says; Corvane never loaded; its run never began;
# the password still empty after it.
sed "s/value=$held/value=00$(printf %062d 0)/" "$fixture/DEBUG.log" > "$work/pcr.log"
summary "$work/pcr.log" "$work/b" > "$work/b.txt"
has "$work/b.txt" "MISMATCH"
grep -v "load file=07a13587" "$fixture/DEBUG.log" > "$work/load.log"
summary "$work/load.log" "$work/c" > "$work/c.txt"
has "$work/c.txt" "NOT dispatched: Corvane"
grep -v "OemTpm2NvFunction" "$fixture/DEBUG.log" > "$work/run.log"
summary "$work/run.log" "$work/d" > "$work/d.txt"
has "$work/d.txt" "Corvane's run: did not start"
has "$work/d.txt" "Get8(39) with 11"
sed '/QEMU_CHECK.*password=empty/s/rc=0x000009a2/rc=0x00000000/' "$fixture/DEBUG.log" > "$work/auth.log"
grep -q 'QEMU_CHECK.*password=empty rc=0x00000000' "$work/auth.log" || fail "the fixture's probe line changed form"
summary "$work/auth.log" "$work/e" > "$work/e.txt"
has "$work/e.txt" "empty platform password after the run: accepted"
echo "the boot summary tells it"
