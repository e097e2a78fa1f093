#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The EDK II proof's firmware: OVMF as edk2/build-ovmf.sh built it (Corvane,
# Dravik and the platform support module compiled and placed by EDK II's own
# build, with the integrator's changes of edk2/ovmf/ and nothing else), plus
# the two test-only drivers, added with fwvol:
#
#   Edk2TestPlatform  what the QEMU machine lacks (Setup and PCRBitmap, the
#                     SAS adapter model), when TCG2, the PCD protocol and the
#                     variable services are there
#   QemuCheck         right AFTER Corvane: reads back what the run left and
#                     powers the machine off
#
# Usage: tests/edk2/make-firmware.sh --edk2 DIR --build DIR [--boot-app] OUTPUT.fd
#   --edk2 DIR   a build-ovmf.sh output directory (CACHE/out-debug, ...)
#   --build DIR  the project's build tree, with fwvol and the test-only images
#   --boot-app   without QemuCheck: the boot goes on to BDS, and the boot
#                application on a disk (QemuBootApp.efi) dumps the log and
#                powers off, after ReadyToBoot and the image load from disk
set -euo pipefail

edk2=""
build=""
output=""
check=1
while [ $# -gt 0 ]; do
  case "$1" in
    --edk2) edk2=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --boot-app) check=0; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    -*) echo "make-firmware: unknown option $1" >&2; exit 2 ;;
    *) output=$1; shift ;;
  esac
done
[ -n "$output" ] || { echo "make-firmware: name the output image" >&2; exit 2; }
[ -n "$edk2" ] && [ -n "$build" ] || { echo "make-firmware: --edk2 and --build are needed" >&2; exit 2; }

fwvol="$build/tools/fwvol/fwvol"
images="$build/firmware"
for f in "$fwvol" "$images/Edk2TestPlatform.efi" "$images/QemuCheck.efi" "$edk2/OVMF_CODE.fd"; do
  [ -e "$f" ] || { echo "make-firmware: $f is missing" >&2; exit 2; }
done

pcd=11B34006-D85B-4D0A-A290-D5A571310EF7
tcg2=607F766C-7455-42BE-930B-E4D76DB2720F
variable=1E5668E2-8481-11D4-BCF1-0080C73C8881
variable_write=6441F818-6362-4E44-B570-7DBA31DD2453

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fwvol" wrap "$images/Edk2TestPlatform.efi" --name Edk2TestPlatform -o "$work/Edk2TestPlatform.ffs" \
  --depex "$pcd" --depex "$tcg2" --depex "$variable" --depex "$variable_write"
ffs=("$work/Edk2TestPlatform.ffs")
if [ "$check" = 1 ]; then
  "$fwvol" wrap "$images/QemuCheck.efi" --name QemuCheck -o "$work/QemuCheck.ffs" --after "$("$fwvol" guid Corvane)"
  ffs+=("$work/QemuCheck.ffs")
fi
"$fwvol" insert "$edk2/OVMF_CODE.fd" "${ffs[@]}" -o "$output"
