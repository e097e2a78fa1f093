#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Driver and library code must not know QEMU's debug console: I/O port 0x402
# exists on QEMU (isa-debugcon) and on our test platform, not on a server,
# where a write to it reaches whatever decodes that port. Lists every line of
# the drivers, their libraries and headers, and the EDK II package (but its
# test-only modules) that names the port in any spelling: hexadecimal with
# any case, leading zeros or suffix (0x402, 0X0402, 0x402U), the assembler
# form (402h), or decimal 1026 handed to a port routine. Only qemu/ and
# tests/ may. Exit 1 if there is any, 0 otherwise.
set -euo pipefail
root=${1:?usage: no-debug-port.sh SOURCE_DIR}
cd "$root"
dirs=()
for d in include uefi metric-check disk-info platform-support edk2/CorvanePkg; do
  [ -d "$d" ] && dirs+=("$d")
done
pattern='\b0x0*402(u|l|ul|ull|ll)?\b|\b0*402h\b|(io(read|write)[a-z0-9]*|port[a-z0-9]*|out[bwl]?|in[bwl]?)[[:space:]]*\(?[[:space:]]*1026\b'
found=$(find "${dirs[@]}" -type f -print0 |
  xargs -0 grep -n -I -i -E "$pattern" -- 2>/dev/null || true)
if [ -n "$found" ]; then
  echo "port 0x402 (QEMU's debug console) named outside qemu/ and tests/:"
  echo "$found"
  exit 1
fi
echo "no driver or library source names port 0x402"
