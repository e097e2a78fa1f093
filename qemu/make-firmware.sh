#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds a bootable OVMF image with the test-only console and platform
# drivers, Dravik, Corvane and the test-only check driver in its DXE volume:
#
#   QemuConsole   dependency TRUE, first of these in the volume: puts every debug status
#                 code on the debug console (how the drivers' lines reach DEBUG.log) and
#                 prints each image loaded after it
#   Dravik        dependency TRUE: needs only boot services; its first pass runs at its
#                 entry, early in DXE, and finds nothing; later passes run on the trigger
#   QemuPlatform  when PCD, TCG2 and every architectural protocol are there: supplies what a
#                 server platform has (storage connected, TPM policy and information,
#                 IPMI transport, Setup and PCRBitmap, a SAS adapter model), then installs
#                 Dravik's trigger protocol, which runs a pass over the connected storage
#   Corvane       when TCG2, PCD, variable services, Stall, the platform's TPM policy and
#                 the trigger protocol are there: after the platform connected storage
#   QemuCheck     AFTER Corvane: reports, then powers the machine off
#
# With --corvane-first the platform decides the other way: Dravik AFTER
# Corvane, so Corvane's run finds no disk-information protocol, and the check
# driver AFTER Dravik. --no-platform leaves out the platform driver, and with
# it the TPM policy and the trigger from Corvane's dependency; --no-console and
# --no-check leave out those drivers.
#
# Usage: qemu/make-firmware.sh [--build DIR] [--base OVMF_CODE.fd] [--no-check] [--no-platform]
#                              [--no-console] [--corvane-first] OUTPUT.fd
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$(dirname "$here")/build"
base=/usr/share/OVMF/OVMF_CODE_4M.fd
check=1
platform=1
console=1
corvane_first=0
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --no-check) check=0; shift ;;
    --no-platform) platform=0; shift ;;
    --no-console) console=0; shift ;;
    --corvane-first) corvane_first=1; shift ;;
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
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
for name in QemuCheck QemuPlatform QemuConsole; do
  want=$check; [ "$name" = QemuPlatform ] && want=$platform; [ "$name" = QemuConsole ] && want=$console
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
# Dravik's trigger, which the platform installs once it connected storage.
trigger=DBC9FD21-FAD8-45B0-9E78-27158867CC93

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
if [ "$console" = 1 ]; then
  "$fwvol" wrap "$images/QemuConsole.efi" --name QemuConsole -o "$work/QemuConsole.ffs" --depex-true
  files+=("$work/QemuConsole.ffs")
fi
if [ "$corvane_first" = 1 ]; then
  "$fwvol" wrap "$images/Dravik.efi" --name Dravik -o "$work/Dravik.ffs" --after "$corvane_guid"
  last_guid=$dravik_guid
else
  "$fwvol" wrap "$images/Dravik.efi" --name Dravik -o "$work/Dravik.ffs" --depex-true
  last_guid=$corvane_guid
fi
files+=("$work/Dravik.ffs")
if [ "$platform" = 1 ]; then
  "$fwvol" wrap "$images/QemuPlatform.efi" --name QemuPlatform -o "$work/QemuPlatform.ffs" \
    --depex "$pcd" --depex "$tcg2" $(printf -- '--depex %s ' "${arch_protocols[@]}")
  files+=("$work/QemuPlatform.ffs")
  corvane_depex+=(--depex "$tpm_policy" --depex "$trigger")
fi
"$fwvol" wrap "$images/Corvane.efi" --name Corvane -o "$work/Corvane.ffs" "${corvane_depex[@]}"
files+=("$work/Corvane.ffs")
if [ "$check" = 1 ]; then
  "$fwvol" wrap "$images/QemuCheck.efi" --name QemuCheck -o "$work/QemuCheck.ffs" --after "$last_guid"
  files+=("$work/QemuCheck.ffs")
fi
"$fwvol" insert "$base" "${files[@]}" -o "$output"
