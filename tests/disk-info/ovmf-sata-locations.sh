#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Loads the real Dravik.efi from the UEFI shell of Debian's OVMF in QEMU, with
# AHCI controllers at the two on-board addresses (PCI 0x11/5 and 0x17/0), the
# built-in one at 0x1F/2 and an LSI SAS 1068 adapter, and checks what the
# firmware's debug port shows of the pass. Dravik reports its lines as debug
# status codes; the test-only console driver, loaded first, puts them on the
# debug port.
#
# Usage: ovmf-sata-locations.sh Dravik.efi QemuConsole.efi
# Exit: 0 pass, 1 fail, 77 when QEMU or OVMF is not installed.
set -euo pipefail

image=$1
console=${2:-}
ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
command -v qemu-system-x86_64 >/dev/null || { echo "SKIP: qemu-system-x86_64 missing"; exit 77; }
[ -e "$ovmf_code" ] && [ -e "$ovmf_vars" ] || { echo "SKIP: OVMF missing"; exit 77; }
[ -e "$image" ] || { echo "FAIL: $image not built"; exit 1; }
[ -e "$console" ] || { echo "FAIL: ${console:-the console driver} not built"; exit 1; }

work=$(mktemp -d /tmp/dravik-ovmf.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/esp"
cp "$image" "$work/esp/Dravik.efi"
cp "$console" "$work/esp/QemuConsole.efi"
printf 'load fs0:\\QemuConsole.efi\r\nload fs0:\\Dravik.efi\r\nreset -s\r\n' > "$work/esp/startup.nsh"
cp "$ovmf_vars" "$work/vars.fd"
for d in d1 d2 d3; do truncate -s 64M "$work/$d.img"; done

# Function 5 of device 0x11 is only enumerated when function 0 exists.
timeout 180 qemu-system-x86_64 -machine q35,accel=tcg -m 512 -nographic -no-reboot -nic none \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$ovmf_code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive file=fat:rw:"$work/esp",format=raw,media=disk,if=none,id=esp -device ide-hd,drive=esp,bus=ide.0 \
  -device pci-testdev,addr=0x11.0,multifunction=on -device ich9-ahci,id=sata11,addr=0x11.5 \
  -drive file="$work/d1.img",format=raw,if=none,id=d1 \
  -device "ide-hd,drive=d1,bus=sata11.3,serial=  QM00011SER,model=FirstCtrlDisk,rotation_rate=1" \
  -device ich9-ahci,id=sata17,addr=0x17.0 \
  -drive file="$work/d2.img",format=raw,if=none,id=d2 -device ide-hd,drive=d2,bus=sata17.2,serial=SECONDCTRL \
  -device mptsas1068,id=mpt,addr=0x05 \
  -drive file="$work/d3.img",format=raw,if=none,id=d3 -device scsi-hd,drive=d3,bus=mpt.0,scsi-id=3 \
  -debugcon file:"$work/DEBUG.log" -global isa-debugcon.iobase=0x402 -serial file:"$work/SERIAL.log" \
  -monitor none -display none >"$work/qemu.out" 2>&1 || { cat "$work/qemu.out"; echo "FAIL: QEMU"; exit 1; }

tr -d '\r' < "$work/DEBUG.log" > "$work/debug.txt"
status=0
while IFS= read -r line; do
  if ! grep -Fxq -- "$line" "$work/debug.txt"; then
    echo "FAIL: missing line: $line"
    status=1
  fi
done <<'LINES'
Get SCSI Hdd information Starting...
The sata HDD Location = 3
ModelName = FirstCtrlDisk                           
SerialNumber =   QM00011SER        
The sata HDD Location = 8
SerialNumber = SECONDCTRL          
The sata HDD Location = 0
Media Device Interface = 0x08
Get SCSI Hdd information  Exit...
LINES
grep -q '^Address1: mSasHddInfoProtocol = [0-9A-F]* ControllerTable = [0-9A-F]*$' "$work/debug.txt" ||
  { echo "FAIL: no publication line"; status=1; }
if [ $status -ne 0 ]; then
  echo "--- DEBUG.log"
  cat "$work/debug.txt"
fi
exit $status
