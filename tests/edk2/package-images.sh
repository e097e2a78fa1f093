#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The package's images from EDK II's own toolchains, checked: its three modules
# built with CorvanePkg/CorvanePkg.dsc by GCC5 and by CLANGDWARF (clang), each
# from this checkout and from a copy of it at another path. For every
# toolchain the two checkouts must give byte-identical images; every image
# must have 4 KiB section alignment (so the DXE core's image protection
# applies), name no path of the checkout, and write no I/O port 0x402.
#
# Usage: tests/edk2/package-images.sh --cache DIR [--jobs N] [--toolchain T]...
#   --cache DIR    build-ovmf.sh's cache (its EDK II source and BaseTools)
#   --toolchain T  default: GCC5 and CLANGDWARF
# Exit: 0 all checks passed; 1 a check or build failed; 77 a tool is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
project=$(dirname "$(dirname "$here")")
cache=""
jobs=${JOBS:-4}
toolchains=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --toolchain) toolchains="$toolchains $2"; shift 2 ;;
    *) echo "package-images: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$cache" ] || { echo "package-images: --cache is needed" >&2; exit 2; }
toolchains=${toolchains:-GCC5 CLANGDWARF}
cache=$(cd "$cache" 2>/dev/null && pwd) || { echo "SKIP: no cache directory"; exit 77; }
# The EDK II version build-ovmf.sh fetches, from the script itself.
version=$(sed -n 's/^version=//p' "$project/edk2/build-ovmf.sh")
src="$cache/src/edk2-$version"
[ -x "$src/BaseTools/Source/C/bin/GenFw" ] || { echo "SKIP: no EDK II source with BaseTools under $cache (run edk2/build-ovmf.sh)"; exit 77; }
command -v objdump >/dev/null || { echo "SKIP: objdump is missing"; exit 77; }
if [[ " $toolchains " == *" CLANGDWARF "* ]]; then
  # EDK II's CLANGDWARF takes the compiler's directory from CLANG_BIN.
  clang_bin=$(dirname "$(readlink -f "$(command -v clang-14 || command -v clang || echo /nonexistent)")")/
  [ -x "${clang_bin}clang" ] && [ -x "${clang_bin}llvm-ar" ] || { echo "SKIP: clang 14 with llvm-ar is missing"; exit 77; }
  export CLANG_BIN=$clang_bin
fi

# The second checkout: the package and the sources its INFs name, at another
# path (the copy keeps the files' contents, not their times).
copy=$(mktemp -d "${TMPDIR:-/tmp}/corvane-checkout.XXXXXX")
trap 'rm -rf "$copy"' EXIT
for dir in edk2 include metric-check disk-info uefi platform-support; do
  [ -d "$project/$dir" ] && cp -r "$project/$dir" "$copy/$dir"
done

cd "$src"
set +u
. ./edksetup.sh > /dev/null
set -u
failed=0
fail() { echo "FAIL: $*"; failed=1; }
out="$cache/package-images"
mkdir -p "$out"
for toolchain in $toolchains; do
  for checkout in "$project" "$copy"; do
    name=first
    [ "$checkout" = "$copy" ] && name=second
    # The package's objects are built afresh for each checkout; MdePkg's
    # libraries are reused.
    rm -rf "Build/CorvanePkg/DEBUG_$toolchain/X64/CorvanePkg"
    log="$out/build-$toolchain-$name.log"
    started=$(date +%s)
    PACKAGES_PATH="$src:$checkout/edk2" build -a X64 -t "$toolchain" -p CorvanePkg/CorvanePkg.dsc -b DEBUG \
      -n "$jobs" > "$log" 2>&1 || { grep -E "error" "$log" | tail -10; fail "$toolchain build from the $name checkout (see $log)"; continue; }
    echo "package-images: $toolchain from the $name checkout ($checkout): $(( $(date +%s) - started )) s"
    for driver in Corvane Dravik CorvanePlatformSupport; do
      cp "Build/CorvanePkg/DEBUG_$toolchain/X64/$driver.efi" "$out/$driver-$toolchain-$name.efi"
    done
  done
  for driver in Corvane Dravik CorvanePlatformSupport; do
    first="$out/$driver-$toolchain-first.efi"
    second="$out/$driver-$toolchain-second.efi"
    [ -e "$first" ] && [ -e "$second" ] || continue
    if cmp -s "$first" "$second"; then
      echo "package-images: $driver.efi ($toolchain): the two checkouts give the same $(stat -c %s "$first") bytes"
    else
      fail "$driver.efi ($toolchain) differs between the checkouts in $(cmp -l "$first" "$second" | wc -l) bytes"
    fi
    alignment=$(objdump -p "$first" | awk '$1 == "SectionAlignment" { print $2 }')
    echo "package-images: $driver.efi ($toolchain): SectionAlignment $alignment"
    [ "$alignment" = 00001000 ] || fail "$driver.efi ($toolchain) has section alignment $alignment, not 0x1000"
    # (The EDK II workspace's own paths, in MdePkg's assertion texts and the
    # debug directory, are the same for both checkouts.)
    for checkout in "$project" "$copy"; do
      for dir in edk2 include metric-check disk-info platform-support uefi; do
        ! grep -qaF "$checkout/$dir/" "$first" "$second" ||
          fail "$driver.efi ($toolchain) names the checkout's path $checkout/$dir/"
      done
    done
    # Port 0x402 is QEMU's debug console: no driver loads it as a port
    # number (DX, for an OUT through DX).
    if objdump -d "$first" | grep -qE 'mov +\$0x402,%e?dx'; then
      fail "$driver.efi ($toolchain) addresses I/O port 0x402"
    fi
  done
done
exit $failed
