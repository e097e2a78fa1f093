#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The EDK II proof's counterpart of qemu/make-firmware.sh: the same firmware
# for the same boots, except that Corvane and Dravik are already in the image,
# compiled and placed by EDK II's own build (edk2/build-ovmf.sh) with the
# dependency expressions of their INFs. Only the test-only drivers are added
# here, with fwvol, exactly as qemu/make-firmware.sh adds them:
#
#   QemuPlatform  when PCD, TCG2 and every architectural protocol are there
#   QemuCheck     AFTER Corvane (AFTER Dravik with --corvane-first)
#
# --corvane-first takes the image built with CORVANE_FIRST=TRUE, whose Dravik
# is dispatched after Corvane.
#
# Usage: tests/edk2/make-firmware.sh --edk2 DIR [--build DIR] [--corvane-first] OUTPUT.fd
#   --edk2 DIR   build-ovmf.sh's output directory (CACHE/out)
#   --build DIR  the project's build tree, with fwvol and the test-only images;
#                the last one given counts
set -euo pipefail

here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
build="$(dirname "$(dirname "$here")")/build"
edk2=""
corvane_first=0
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --edk2) edk2=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --corvane-first) corvane_first=1; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "make-firmware: unknown option $1" >&2; exit 2 ;;
    *) output=$1; shift ;;
  esac
done
[ -n "$output" ] || { echo "make-firmware: name the output image" >&2; exit 2; }
[ -n "$edk2" ] || { echo "make-firmware: --edk2 names build-ovmf.sh's output directory" >&2; exit 2; }

base="$edk2/OVMF_CODE.fd"
[ "$corvane_first" = 1 ] && base="$edk2/OVMF_CODE-corvane-first.fd"
fwvol="$build/tools/fwvol/fwvol"
images="$build/firmware"
for f in "$fwvol" "$images/QemuPlatform.efi" "$images/QemuCheck.efi" "$base"; do
  [ -e "$f" ] || { echo "make-firmware: $f is missing" >&2; exit 2; }
done

# What the platform driver waits for; the list of qemu/make-firmware.sh.
pcd=11B34006-D85B-4D0A-A290-D5A571310EF7
tcg2=607F766C-7455-42BE-930B-E4D76DB2720F
arch_protocols=(
  665E3FF6-46CC-11D4-9A38-0090273FC14D # BDS
  26BACCB1-6F42-11D4-BCE7-0080C73C8881 # CPU
  26BACCB2-6F42-11D4-BCE7-0080C73C8881 # metronome
  1DA97072-BDDC-4B30-99F1-72A0B56FFF2A # monotonic counter
  27CFAC87-46CC-11D4-9A38-0090273FC14D # real-time clock
  27CFAC88-46CC-11D4-9A38-0090273FC14D # reset
  B7DFB4E1-052F-449F-87BE-9818FC91B733 # runtime
  A46423E3-4617-49F1-B9FF-D1BFA9115839 # security
  26BACCB3-6F42-11D4-BCE7-0080C73C8881 # timer
  1E5668E2-8481-11D4-BCF1-0080C73C8881 # variable
  6441F818-6362-4E44-B570-7DBA31DD2453 # variable write
  665E3FF5-46CC-11D4-9A38-0090273FC14D # watchdog timer
  5053697E-2CBC-4819-90D9-0580DEEE5754 # capsule
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
last=Corvane
[ "$corvane_first" = 1 ] && last=Dravik
"$fwvol" wrap "$images/QemuPlatform.efi" --name QemuPlatform -o "$work/QemuPlatform.ffs" \
  --depex "$pcd" --depex "$tcg2" $(printf -- '--depex %s ' "${arch_protocols[@]}")
"$fwvol" wrap "$images/QemuCheck.efi" --name QemuCheck -o "$work/QemuCheck.ffs" --after "$("$fwvol" guid "$last")"
"$fwvol" insert "$base" "$work/QemuPlatform.ffs" "$work/QemuCheck.ffs" -o "$output"
