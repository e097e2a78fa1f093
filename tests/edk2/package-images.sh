#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The package's images from EDK II's own toolchains, checked: its modules
# (edk2/package-modules.sh) built with CorvanePkg/CorvanePkg.dsc by GCC5 and
# by CLANGDWARF (clang), DEBUG and RELEASE, each twice: from this checkout in
# build-ovmf.sh's EDK II workspace, and from a copy of the checkout in a
# second workspace at another path (its own Conf and MdePkg, the same
# BaseTools). For every toolchain and target the two must give
# byte-identical images; every image must have 4 KiB section alignment (so
# the DXE core's image protection applies), name no path of either checkout
# or workspace, write no I/O port 0x402, and use no vector register and no
# RDRAND (the DSC builds with -mno-sse and an RngLib without RDRAND, as OVMF).
#
# Usage: tests/edk2/package-images.sh --cache DIR [--jobs N] [--toolchain T]... [--target T]...
#   --cache DIR    build-ovmf.sh's cache (its EDK II source and BaseTools)
#   --toolchain T  default: GCC5 and CLANGDWARF
#   --target T     default: DEBUG and RELEASE
# Exit: 0 all checks passed; 1 a check or build failed; 77 a tool is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
project=$(dirname "$(dirname "$here")")
cache=""
jobs=${JOBS:-4}
toolchains=""
targets=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --toolchain) toolchains="$toolchains $2"; shift 2 ;;
    --target) targets="$targets $2"; shift 2 ;;
    *) echo "package-images: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$cache" ] || { echo "package-images: --cache is needed" >&2; exit 2; }
toolchains=${toolchains:-GCC5 CLANGDWARF}
targets=${targets:-DEBUG RELEASE}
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

modules=$("$project/edk2/package-modules.sh")

# The second checkout: the package and the sources its INFs name, at another
# path (the copy keeps the files' contents and the package's links, not the
# files' times). The second workspace: the EDK II packages the package's DSC
# builds from, and a Conf of its own.
copy=$(mktemp -d "${TMPDIR:-/tmp}/corvane-checkout.XXXXXX")
workspace=$(mktemp -d "${TMPDIR:-/tmp}/corvane-workspace.XXXXXX")
trap 'rm -rf "$copy" "$workspace"' EXIT
for dir in edk2 include metric-check disk-info uefi platform-support; do
  [ -d "$project/$dir" ] && cp -r "$project/$dir" "$copy/$dir"
done
cp -r "$src/Conf" "$src/MdePkg" "$workspace/"

cd "$src"
set +u
. ./edksetup.sh > /dev/null
set -u
failed=0
fail() { echo "FAIL: $*"; failed=1; }
out="$cache/package-images"
mkdir -p "$out"
for toolchain in $toolchains; do
  for target in $targets; do
    for name in first second; do
      if [ "$name" = first ]; then
        checkout=$project ws=$src
      else
        checkout=$copy ws=$workspace
      fi
      # The package's objects are built afresh for each checkout; MdePkg's
      # libraries are reused within a workspace.
      rm -rf "$ws/Build/CorvanePkg/${target}_$toolchain/X64/CorvanePkg"
      log="$out/build-$toolchain-$target-$name.log"
      started=$(date +%s)
      (cd "$ws" && WORKSPACE=$ws CONF_PATH=$ws/Conf PACKAGES_PATH="$ws:$checkout/edk2" \
        build -a X64 -t "$toolchain" -p CorvanePkg/CorvanePkg.dsc -b "$target" -n "$jobs") > "$log" 2>&1 ||
        { grep -E "error" "$log" | tail -10; fail "$toolchain $target build from the $name checkout (see $log)"; continue; }
      echo "package-images: $toolchain $target from the $name checkout ($checkout, workspace $ws): $(( $(date +%s) - started )) s"
      for driver in $modules; do
        cp "$ws/Build/CorvanePkg/${target}_$toolchain/X64/$driver.efi" "$out/$driver-$toolchain-$target-$name.efi"
      done
    done
    for driver in $modules; do
      first="$out/$driver-$toolchain-$target-first.efi"
      second="$out/$driver-$toolchain-$target-second.efi"
      [ -e "$first" ] && [ -e "$second" ] || { fail "$driver.efi ($toolchain $target) was not built twice"; continue; }
      if cmp -s "$first" "$second"; then
        echo "package-images: $driver.efi ($toolchain $target): the two workspaces give the same $(stat -c %s "$first") bytes"
      else
        fail "$driver.efi ($toolchain $target) differs between the workspaces in $(cmp -l "$first" "$second" | wc -l) bytes"
      fi
      alignment=$(objdump -p "$first" | awk '$1 == "SectionAlignment" { print $2 }')
      echo "package-images: $driver.efi ($toolchain $target): SectionAlignment $alignment"
      [ "$alignment" = 00001000 ] || fail "$driver.efi ($toolchain $target) has section alignment $alignment, not 0x1000"
      # No path of a checkout or a workspace: not in assertion texts, not
      # in the debug directory's entry.
      for path in "$project" "$copy" "$src" "$workspace"; do
        ! grep -qaF "$path/" "$first" "$second" ||
          fail "$driver.efi ($toolchain $target) names the path $path/"
      done
      # Port 0x402 is QEMU's debug console: no driver loads it as a port
      # number (DX, for an OUT through DX within the next few instructions;
      # 0x402 in DX alone is also a call's second argument).
      code=$(objdump -d "$first")
      if awk '/mov +\$0x402,%e?dx/ { left = 4; next } left > 0 { if ($0 ~ /\tout /) found = 1; left-- }
              END { exit !found }' <<< "$code"; then
        fail "$driver.efi ($toolchain $target) addresses I/O port 0x402"
      fi
      # The DSC builds as OVMF does, with -mno-sse and an RngLib without
      # RDRAND: a vector register or an RDRAND instruction in an image means
      # the package overrode the platform's flags or brought its own RDRAND.
      if grep -qE '%[xy]mm[0-9]|\brdrand\b' <<< "$code"; then
        fail "$driver.efi ($toolchain $target) uses $(grep -oE '%[xy]mm[0-9]+|\brdrand\b' <<< "$code" | sort -u | tr '\n' ' ')"
      fi
    done
  done
done
exit $failed
