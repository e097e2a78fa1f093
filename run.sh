#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The main job: builds both drivers as host modules and the emuboot tool, then
# tells a short story on an emulated two-adapter SAS server with a real TPM
# (libtpms) whose NV lives in a state file:
#
#   1. the factory captures the golden state into the TPM,
#   2. a clean boot: nothing reported to the BMC,
#   3. one SAS disk swapped and db changed: the BMC hears of both
#      (with --bmc, a BMC over IPMI LAN hears of them too).
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'EOF'
Usage: ./run.sh [options]

Builds the drivers and emuboot, provisions an emulated SAS server's TPM as the
factory would, then boots it clean and with a disk swapped and db changed.

  --log-level LEVEL  log lines shown: none, error, warn, info (default), all
  --log-image NAME   only this driver's log: Corvane (default), Dravik, all
  --order ORDER      driver order: dravik-first or corvane-first (default: the scenario's)
  --json             each boot's summary as one JSON document per line on
                     stdout (JSON Lines); everything else goes to stderr
  --out DIR          where the TPM state and generated inputs go (default: BUILD/main-job)
  --fresh            provision again even when the inputs are unchanged
  --bmc HOST[:PORT]  also send each boot's reports to this BMC over IPMI LAN
  --bmc-user NAME    the BMC user (needed with --bmc); the password comes from
                     --bmc-password-file FILE or the IPMI_PASSWORD variable
  --bmc-cipher-suite N  RMCP+ cipher suite (default 3)
  -h, --help         this text

Environment: JOBS=N build jobs (default: all processors), BUILD_DIR=DIR the
build directory (default: build).

A second run reuses the build, the generated certificates and disk images, and
the provisioned TPM state as long as the scenario, emuboot and the driver
modules are unchanged.
EOF
}

refuse() {
  echo "run.sh: $*" >&2
  echo "Try ./run.sh --help." >&2
  exit 2
}

# One of Choices, or refuse: every mistake is caught before anything runs.
choose() {
  local option=$1 value=$2
  shift 2
  for choice in "$@"; do [ "$value" = "$choice" ] && return 0; done
  refuse "$option must be one of: $*; got '$value'"
}

log_level=info
log_image=Corvane
order=""
json=0
out=""
fresh=0
bmc=""
bmc_user=""
bmc_password_file=""
bmc_cipher_suite=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --json) json=1; shift ;;
    --fresh) fresh=1; shift ;;
    --log-level|--log-image|--order|--out|--bmc|--bmc-user|--bmc-password-file|--bmc-cipher-suite)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      case "$1" in
        --log-level) choose "$1" "$2" none error warn info all; log_level=$2 ;;
        --log-image) choose "$1" "$2" Corvane Dravik all; log_image=$2 ;;
        --order) choose "$1" "$2" dravik-first corvane-first; order=$2 ;;
        --out) out=$2 ;;
        --bmc) bmc=$2 ;;
        --bmc-user) bmc_user=$2 ;;
        --bmc-password-file) bmc_password_file=$2 ;;
        --bmc-cipher-suite)
          [[ "$2" =~ ^[0-9]+$ ]] || refuse "--bmc-cipher-suite must be a number; got '$2'"
          bmc_cipher_suite=$2 ;;
      esac
      shift 2 ;;
    *) refuse "unknown option '$1'" ;;
  esac
done

if [ -n "$bmc" ]; then
  [ -n "$bmc_user" ] || refuse "--bmc needs --bmc-user NAME"
  if [ -n "$bmc_password_file" ]; then
    [ -f "$bmc_password_file" ] && [ -r "$bmc_password_file" ] ||
      refuse "--bmc-password-file $bmc_password_file is not a readable file"
  elif [ -z "${IPMI_PASSWORD+set}" ]; then
    refuse "--bmc needs the password: --bmc-password-file FILE or the IPMI_PASSWORD variable"
  fi
elif [ -n "$bmc_user$bmc_password_file$bmc_cipher_suite" ]; then
  refuse "--bmc-user, --bmc-password-file and --bmc-cipher-suite go with --bmc HOST[:PORT]"
fi

jobs=${JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || refuse "JOBS must be a positive number; got '$jobs'"
build=${BUILD_DIR:-build}
out=${out:-$build/main-job}

# With --json, stdout carries the boots' documents only.
if [ "$json" = 1 ]; then
  exec 3>&1 1>&2
else
  exec 3>&1
fi

scripts/deps.sh build

echo "== build (drivers as host modules, emuboot), $jobs jobs"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$jobs" --target emuboot

emuboot=$build/tools/emuboot/emuboot
mkdir -p "$out"
state=$out/tpm-state.bin
golden=$out/provisioned-tpm-state.bin
inputs=$out/inputs
factory=examples/sas-server.json

boot_args=(--log-level "$log_level" --work "$inputs")
[ "$log_image" != all ] && boot_args+=(--log-image "$log_image")
[ -n "$order" ] && boot_args+=(--order "$order")
[ "$json" = 1 ] && boot_args+=(--json)
if [ -n "$bmc" ]; then
  boot_args+=(--bmc "$bmc" --bmc-user "$bmc_user")
  [ -n "$bmc_password_file" ] && boot_args+=(--bmc-password-file "$bmc_password_file")
  [ -n "$bmc_cipher_suite" ] && boot_args+=(--bmc-cipher-suite "$bmc_cipher_suite")
fi

echo
echo "== 1. factory: define the run's NV indices, boot once, keep its digests and disks as the reference"
# The provisioned state depends on the scenario, the tool and the modules
# only; when none changed, the last one is as good as a new one.
key=$(cat "$factory" "$emuboot" "$build"/modules/Corvane.so "$build"/modules/Dravik.so | sha256sum | cut -d' ' -f1)
if [ "$fresh" = 0 ] && [ -f "$golden" ] && [ "$(cat "$golden.key" 2>/dev/null)" = "$key" ]; then
  echo "   unchanged inputs: reusing the state provisioned in $golden (--fresh provisions anew)"
else
  rm -f "$golden" "$golden.key"
  "$emuboot" provision "$factory" --state "$golden" --work "$inputs"
  echo "$key" > "$golden.key"
fi
cp "$golden" "$state"

echo
echo "== 2. boot the same server: nothing changed, nothing reported"
"$emuboot" boot examples/sas-server.json --state "$state" "${boot_args[@]}" >&3

echo
echo "== 3. swap the disk in slot 2 and add a certificate to db, boot again"
"$emuboot" boot examples/sas-server-disk-swapped-db-changed.json --state "$state" "${boot_args[@]}" >&3

echo
echo "The TPM state is in $state; decode its records with"
echo "  $emuboot decode record reference --state $state"
