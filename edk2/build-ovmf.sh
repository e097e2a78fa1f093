#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds OVMF from EDK II's own sources with Corvane and Dravik compiled from
# this project through CorvanePkg: EDK II 2022.11 as Debian ships it (source
# package edk2, Debian's patches applied), BaseTools from it, then
# OvmfPkg/OvmfPkgX64.dsc with Secure Boot, TPM 2.0 and the 4 MiB flash layout,
# with edk2/ovmf/OvmfPkgX64-CorvanePkg.patch making the integrator's changes
# (docs/edk2.md): the DSC and FDF lines, the BDS step that installs Dravik's
# trigger protocol after connecting storage, and the platform hierarchy left
# to Corvane.
#
# One source tree and one BaseTools build serve every build; each build keeps
# its objects under the source's Build/, so a second run rebuilds only what
# changed:
#   CACHE/src/edk2-2022.11/       the source, BaseTools built inside it
#   CACHE/out/                    RELEASE: OVMF_CODE.fd, OVMF_VARS.fd, the package's
#                                 modules (Corvane.efi, Dravik.efi,
#                                 CorvanePlatformSupport.efi: edk2/package-modules.sh),
#                                 pcd-tokens.txt (each dynamic PCD's number)
#   CACHE/out-debug/              the same from --target DEBUG
#   CACHE/out-debug-errors-only/  --errors-only: DEBUG with PcdDebugPrintErrorLevel
#                                 0x80000004 (no DEBUG_INFO)
#
# Usage: edk2/build-ovmf.sh [--cache DIR] [--jobs N] [--target RELEASE|DEBUG]... [--errors-only]
#   --cache DIR    default: <repo>/build/edk2
#   --jobs N       parallel jobs of BaseTools and build (default: $JOBS or 4)
#   --target T     RELEASE (as Debian builds it) or DEBUG (assertions dead-loop,
#                  the DXE core logs each driver it loads); repeatable; default RELEASE
#   --errors-only  also the DEBUG build with DEBUG_INFO off
#   --fetch-only   only the source and BaseTools
# Exit: 0 built; 77 when a tool is missing or the source cannot be fetched;
#       1 when a build step fails; 2 on a usage error.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
project=$(dirname "$here")
cache="$project/build/edk2"
jobs=${JOBS:-4}
targets=""
errors_only=0
fetch_only=0
errors_only_mask=0x80000004
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --target) targets="$targets $2"; shift 2 ;;
    --errors-only) errors_only=1; shift ;;
    --fetch-only) fetch_only=1; shift ;;
    -h|--help) sed -n '2,30p' "$0"; exit 0 ;;
    *) echo "build-ovmf: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$jobs" in ''|*[!0-9]*) echo "build-ovmf: --jobs takes a number" >&2; exit 2 ;; esac
targets=${targets:-RELEASE}
for target in $targets; do
  case "$target" in RELEASE|DEBUG) ;; *) echo "build-ovmf: --target is RELEASE or DEBUG" >&2; exit 2 ;; esac
done

version=2022.11
skip() { echo "SKIP: $*" >&2; exit 77; }
for tool in apt-get dpkg-source make gcc g++ python3 nasm iasl patch; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh lists the EDK II build's packages)"
done
[ -e /usr/include/uuid/uuid.h ] || skip "uuid-dev is not installed"

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
src="$cache/src/edk2-$version"

step_started=0
step() { step_name=$1; step_started=$(date +%s.%N); }
step_done() {
  local now
  now=$(date +%s.%N)
  awk -v n="$step_name" -v a="$step_started" -v b="$now" 'BEGIN { printf "build-ovmf: %s: %.1f s\n", n, b - a }'
}
total_started=$(date +%s.%N)

# 1. The source, through a source list of our own: the machine's apt
# configuration is left as it is. The mirror is the one apt already uses.
step "source"
if [ ! -e "$src/edksetup.sh" ]; then
  mirror=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)\/* *$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  if [ -z "$mirror" ]; then
    mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\(http[^ ]*\/debian\)\/* .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -1)
  fi
  mirror=${mirror:-http://deb.debian.org/debian}
  apt_dir="$cache/apt"
  rm -rf "$apt_dir" "$cache/src.new"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/src.new"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" > "$apt_dir/sources.list"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  apt-get "${apt_opts[@]}" update > "$cache/apt-update.log" 2>&1 ||
    skip "apt-get update of $mirror failed (see $cache/apt-update.log)"
  # apt-get source unpacks with dpkg-source, which applies Debian's patches.
  (cd "$cache/src.new" && apt-get "${apt_opts[@]}" source edk2 > "$cache/apt-source.log" 2>&1) ||
    skip "apt-get source edk2 failed (see $cache/apt-source.log)"
  [ -e "$cache/src.new/edk2-$version/edksetup.sh" ] ||
    { echo "build-ovmf: the source package did not unpack to edk2-$version" >&2; exit 1; }
  mkdir -p "$cache/src"
  mv "$cache/src.new/edk2-$version" "$src"
  rm -rf "$cache/src.new"
fi
step_done

cd "$src"
# edksetup.sh reads unset variables and its own arguments.
set +u
export PACKAGES_PATH="$src:$project/edk2"
. ./edksetup.sh > /dev/null
set -u

step "BaseTools"
if [ ! -x BaseTools/Source/C/bin/GenFw ]; then
  make -C BaseTools ARCH=X64 -j "$jobs" > "$cache/basetools.log" 2>&1 ||
    { tail -20 "$cache/basetools.log" >&2; echo "build-ovmf: BaseTools failed (see $cache/basetools.log)" >&2; exit 1; }
fi
step_done

[ "$fetch_only" = 1 ] && exit 0

# 2. The platform with the two drivers: Debian's files as unpacked, then our
# patch, every run, so a changed patch takes effect.
for file in $(sed -n 's|^+++ b/\([^[:space:]]*\).*|\1|p' "$project/edk2/ovmf/OvmfPkgX64-CorvanePkg.patch"); do
  [ -e "$file.orig" ] || cp -p "$file" "$file.orig"
  cp -p "$file.orig" "$file"
done
patch -s -p1 --binary < "$project/edk2/ovmf/OvmfPkgX64-CorvanePkg.patch" ||
  { echo "build-ovmf: edk2/ovmf/OvmfPkgX64-CorvanePkg.patch does not apply" >&2; exit 1; }

# One build of the patched platform: NAME is its output directory under
# Build/ (a variant gets a copy of the DSC that builds there, so no two
# variants overwrite each other's objects and each stays incremental).
build_ovmf() {
  local name=$1 target=$2 log=$3
  shift 3
  local dsc=OvmfPkg/OvmfPkgX64.dsc
  if [ "$name" != OvmfX64 ]; then
    dsc=OvmfPkg/$name.dsc
    sed "s|^\(  OUTPUT_DIRECTORY *= *\)Build/OvmfX64|\1Build/$name|" OvmfPkg/OvmfPkgX64.dsc > "$dsc.new"
    if cmp -s "$dsc.new" "$dsc"; then rm "$dsc.new"; else mv "$dsc.new" "$dsc"; fi
  fi
  build -a X64 -t GCC5 -p "$dsc" -b "$target" -n "$jobs" \
    -DSECURE_BOOT_ENABLE=TRUE -DTPM2_ENABLE=TRUE -DFD_SIZE_4MB "$@" > "$log" 2>&1 ||
    { grep -E "error:|error [0-9A-F]{4}:|Error [0-9]" "$log" | tail -20 >&2
      echo "build-ovmf: build of $name $target failed (see $log)" >&2; exit 1; }
}
# Copies beside the target, then renames: a reader never sees half a file.
publish() {
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2.new"
  mv "$2.new" "$2"
}
# The platform's images and the package's modules (edk2/package-modules.sh)
# of one build, into DIR.
modules=$("$project/edk2/package-modules.sh")
publish_build() {
  local build_dir=$1 dir=$2 module
  publish "$build_dir/FV/OVMF_CODE.fd" "$dir/OVMF_CODE.fd"
  publish "$build_dir/FV/OVMF_VARS.fd" "$dir/OVMF_VARS.fd"
  for module in $modules; do
    publish "$build_dir/X64/$module.efi" "$dir/$module.efi"
  done
}

for target in $targets; do
  case "$target" in
    DEBUG) dir="$cache/out-debug" ;;
    RELEASE) dir="$cache/out" ;;
  esac
  step "OVMF $target"
  build_ovmf OvmfX64 "$target" "$cache/build-$target.log"
  publish_build "Build/OvmfX64/${target}_GCC5" "$dir"
  # Token numbers as this build assigned them: every module's AutoGen.h
  # names the dynamic PCDs it uses with their numbers.
  grep -rhoE "^#define _PCD_TOKEN_[A-Za-z0-9_]+ +[1-9][0-9]{0,2}U" --include=AutoGen.h "Build/OvmfX64/${target}_GCC5/X64" |
    awk '{ sub("_PCD_TOKEN_", "", $2); sub("U$", "", $3); print $3, $2 }' | sort -n -u > "$dir/pcd-tokens.txt.new"
  mv "$dir/pcd-tokens.txt.new" "$dir/pcd-tokens.txt"
  step_done
  gate=$(awk '$2 == "PcdCorvaneRunGate" { print $1 }' "$dir/pcd-tokens.txt")
  echo "build-ovmf: $target: PcdCorvaneRunGate is token ${gate:-(none)}"
done

# The DEBUG platform with a level mask without DEBUG_INFO (errors and the
# core's DEBUG_LOAD lines only), set as a platform sets it.
if [ "$errors_only" = 1 ]; then
  step "OVMF DEBUG, PcdDebugPrintErrorLevel=$errors_only_mask"
  build_ovmf OvmfX64ErrorsOnly DEBUG "$cache/build-DEBUG-errors-only.log" \
    --pcd "gEfiMdePkgTokenSpaceGuid.PcdDebugPrintErrorLevel=$errors_only_mask"
  publish_build Build/OvmfX64ErrorsOnly/DEBUG_GCC5 "$cache/out-debug-errors-only"
  step_done
fi

now=$(date +%s.%N)
awk -v a="$total_started" -v b="$now" -v o="$cache" 'BEGIN { printf "build-ovmf: images under %s after %.1f s\n", o, b - a }'
