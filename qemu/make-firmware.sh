#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds a bootable OVMF image with the test-only platform driver, Dravik,
# Corvane and the test-only check driver in its DXE volume, dispatched in that
# order:
#
#   QemuPlatform  when PCD, TCG2 and every architectural protocol are there: supplies what a
#                 server platform has (storage connected, TPM policy and information,
#                 IPMI transport, Setup and PCRBitmap, a SAS adapter model)
#   Dravik        BEFORE Corvane: its first discovery pass has run when Corvane reads its tables
#   Corvane       when TCG2, PCD, variable services, Stall and the platform's TPM policy are there
#   QemuCheck     AFTER Corvane: reports, then powers the machine off
#
# With --corvane-first the platform decides the other way: Dravik AFTER
# Corvane, so Corvane's run finds no disk-information protocol, and the check
# driver AFTER Dravik.
#
# Usage: qemu/make-firmware.sh [--build DIR] [--base OVMF_CODE.fd] [--no-check] [--no-platform]
#                              [--corvane-first] OUTPUT.fd
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$(dirname "$here")/build"
base=/usr/share/OVMF/OVMF_CODE_4M.fd
check=1
platform=1
corvane_first=0
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --no-check) check=0; shift ;;
    --no-platform) platform=0; shift ;;
    --corvane-first) corvane_first=1; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "make-firmware: unknown option $1" >&2; exit 2 ;;
    *) output=$1; shift ;;
  esac
done
[ -n "$output" ] || { echo "make-firmware: name the output image" >&2; exit 2; }

fwvol="$build/tools/fwvol/fwvol"
images="$build/firmware"
for f in "$fwvol" "$images/Corvane.efi" "$images/Dravik.efi" "$base"; do
  [ -e "$f" ] || { echo "make-firmware: $f is missing (build first: cmake --build $build)" >&2; exit 2; }
done
for name in QemuCheck QemuPlatform; do
  want=$check; [ "$name" = QemuPlatform ] && want=$platform
  if [ "$want" = 1 ] && [ ! -e "$images/$name.efi" ]; then
    echo "make-firmware: $images/$name.efi is missing" >&2; exit 2
  fi
done

# Protocols Corvane's entry needs before it can run.
tcg2=607F766C-7455-42BE-930B-E4D76DB2720F          # EFI_TCG2_PROTOCOL
pcd=11B34006-D85B-4D0A-A290-D5A571310EF7           # PCD_PROTOCOL
variable_arch=1E5668E2-8481-11D4-BCF1-0080C73C8881 # GetVariable works
metronome_arch=26BACCB2-6F42-11D4-BCE7-0080C73C8881 # Stall works
tpm_policy=BB6CBEFF-E072-40D2-A6EB-BAB75BDE87E7    # TpmPolicyProtocol, from the platform driver
variable_write_arch=6441F818-6362-4E44-B570-7DBA31DD2453 # SetVariable works

# Every architectural protocol: the point at which the core schedules the
# UEFI drivers without a dependency section (PCI bus, AHCI, ATA, SCSI, disk and
# partition drivers). A file that waits for all of them and sits after them in
# the volume is dispatched after them, so it can connect storage.
arch_protocols=(
  665E3FF6-46CC-11D4-9A38-0090273FC14D # BDS
  26BACCB1-6F42-11D4-BCE7-0080C73C8881 # CPU
  "$metronome_arch"
  1DA97072-BDDC-4B30-99F1-72A0B56FFF2A # monotonic counter
  27CFAC87-46CC-11D4-9A38-0090273FC14D # real-time clock
  27CFAC88-46CC-11D4-9A38-0090273FC14D # reset
  B7DFB4E1-052F-449F-87BE-9818FC91B733 # runtime
  A46423E3-4617-49F1-B9FF-D1BFA9115839 # security
  26BACCB3-6F42-11D4-BCE7-0080C73C8881 # timer
  "$variable_arch"
  "$variable_write_arch"
  665E3FF5-46CC-11D4-9A38-0090273FC14D # watchdog timer
  5053697E-2CBC-4819-90D9-0580DEEE5754 # capsule
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corvane_guid=$("$fwvol" guid Corvane)
dravik_guid=$("$fwvol" guid Dravik)

corvane_depex=(--depex "$tcg2" --depex "$pcd" --depex "$variable_arch" --depex "$metronome_arch")
files=()
if [ "$platform" = 1 ]; then
  "$fwvol" wrap "$images/QemuPlatform.efi" --name QemuPlatform -o "$work/QemuPlatform.ffs" \
    --depex "$pcd" --depex "$tcg2" $(printf -- '--depex %s ' "${arch_protocols[@]}")
  files+=("$work/QemuPlatform.ffs")
  corvane_depex+=(--depex "$tpm_policy")
fi
"$fwvol" wrap "$images/Corvane.efi" --name Corvane -o "$work/Corvane.ffs" "${corvane_depex[@]}"
last_guid=$corvane_guid
if [ "$corvane_first" = 1 ]; then
  "$fwvol" wrap "$images/Dravik.efi" --name Dravik -o "$work/Dravik.ffs" --after "$corvane_guid"
  last_guid=$dravik_guid
else
  "$fwvol" wrap "$images/Dravik.efi" --name Dravik -o "$work/Dravik.ffs" --before "$corvane_guid"
fi
files+=("$work/Dravik.ffs" "$work/Corvane.ffs")
if [ "$check" = 1 ]; then
  "$fwvol" wrap "$images/QemuCheck.efi" --name QemuCheck -o "$work/QemuCheck.ffs" --after "$last_guid"
  files+=("$work/QemuCheck.ffs")
fi
"$fwvol" insert "$base" "${files[@]}" -o "$output"
