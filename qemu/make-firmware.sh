#!/usr/bin/env bash
# Builds a bootable OVMF image with Dravik, Corvane and the test-only check
# driver in its DXE volume, dispatched in that order:
#
#   Dravik     BEFORE Corvane: its first discovery pass has run when Corvane reads its tables
#   Corvane    when TCG2, PCD, variable services and Stall are there
#   QemuCheck  AFTER Corvane: reports, then powers the machine off
#
# Usage: qemu/make-firmware.sh [--build DIR] [--base OVMF_CODE.fd] [--no-check] OUTPUT.fd
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$(dirname "$here")/build"
base=/usr/share/OVMF/OVMF_CODE_4M.fd
check=1
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --no-check) check=0; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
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
if [ "$check" = 1 ] && [ ! -e "$images/QemuCheck.efi" ]; then
  echo "make-firmware: $images/QemuCheck.efi is missing" >&2; exit 2
fi

# Protocols Corvane's entry needs before it can run.
tcg2=607F766C-7455-42BE-930B-E4D76DB2720F          # EFI_TCG2_PROTOCOL
pcd=11B34006-D85B-4D0A-A290-D5A571310EF7           # PCD_PROTOCOL
variable_arch=1E5668E2-8481-11D4-BCF1-0080C73C8881 # GetVariable works
metronome_arch=26BACCB2-6F42-11D4-BCE7-0080C73C8881 # Stall works

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corvane_guid=$("$fwvol" guid Corvane)

"$fwvol" wrap "$images/Corvane.efi" --name Corvane -o "$work/Corvane.ffs" \
  --depex "$tcg2" --depex "$pcd" --depex "$variable_arch" --depex "$metronome_arch"
"$fwvol" wrap "$images/Dravik.efi" --name Dravik -o "$work/Dravik.ffs" --before "$corvane_guid"
files=("$work/Dravik.ffs" "$work/Corvane.ffs")
if [ "$check" = 1 ]; then
  "$fwvol" wrap "$images/QemuCheck.efi" --name QemuCheck -o "$work/QemuCheck.ffs" --after "$corvane_guid"
  files+=("$work/QemuCheck.ffs")
fi
"$fwvol" insert "$base" "${files[@]}" -o "$output"
