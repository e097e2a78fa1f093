#!/usr/bin/env bash
# The main job: builds both drivers as host modules and the emuboot tool, then
# tells a short story on an emulated two-adapter SAS server with a real TPM
# (libtpms) whose NV lives in a state file:
#
#   1. the factory captures the golden state into the TPM,
#   2. a clean boot: nothing reported to the BMC,
#   3. one SAS disk swapped and db changed: the BMC hears of both.
#
#   ./run.sh                   the story, with Corvane's log
#   ./run.sh --log-level info  more of the log (none, error, warn, info, all)
#   ./run.sh --json            each boot's summary as JSON
# Extra arguments go to every "emuboot boot".
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh build

echo "== build (drivers as host modules, emuboot)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target emuboot >/dev/null

emuboot=build/tools/emuboot/emuboot
state=build/main-job/tpm-state.bin
rm -rf build/main-job
mkdir -p build/main-job

boot_args=(--log-image Corvane)
[ $# -gt 0 ] && boot_args=("$@")

echo
echo "== 1. factory: define the run's NV indices, boot once, keep its digests and disks as the reference"
"$emuboot" provision examples/sas-server.json --state "$state"

echo
echo "== 2. boot the same server: nothing changed, nothing reported"
"$emuboot" boot examples/sas-server.json --state "$state" "${boot_args[@]}"

echo
echo "== 3. swap the disk in slot 2 and add a certificate to db, boot again"
"$emuboot" boot examples/sas-server-disk-swapped-db-changed.json --state "$state" "${boot_args[@]}"

echo
echo "The TPM state is in $state; decode its records with"
echo "  $emuboot decode record reference --state $state"
