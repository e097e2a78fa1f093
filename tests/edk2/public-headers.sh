#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# No header that CorvanePkg puts on other modules' include paths shadows one
# of MdePkg's: a module that lists CorvanePkg.dec (OVMF's
# PlatformBootManagerLib does, in the integrator's BDS step) gets the
# package's public include directories ([Includes] sections other than
# .Private) and the package's own directory, and must still find MdePkg's
# <PiDxe.h>, <Library/PcdLib.h>, ... whatever the order of its [Packages].
#
# Usage: tests/edk2/public-headers.sh --cache DIR
#   --cache DIR  build-ovmf.sh's cache (its EDK II source, for MdePkg.dec)
# Exit: 0 no shadowing header; 1 one or more; 77 no EDK II source.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
project=$(dirname "$(dirname "$here")")
[ "${1:-}" = --cache ] && [ -n "${2:-}" ] || { echo "usage: public-headers.sh --cache DIR" >&2; exit 2; }
version=$(sed -n 's/^version=//p' "$project/edk2/build-ovmf.sh")
mdepkg="$2/src/edk2-$version/MdePkg"
[ -e "$mdepkg/MdePkg.dec" ] || { echo "SKIP: no MdePkg under $2 (run edk2/build-ovmf.sh)"; exit 77; }
pkg="$project/edk2/CorvanePkg"

# A package's include directories for X64 modules outside it, one a line:
# the package's own directory, then each path of its [Includes] and
# [Includes.common] / [Includes.X64] sections, less the .Private ones.
public_includes() {
  echo "$1"
  awk -v dir="$1" '
    /^[[:space:]]*\[/ {
      section = tolower($0); gsub(/[[:space:]]/, "", section)
      take = (section ~ /^\[includes(\.(common|x64))?\]$/)
      next
    }
    take { sub(/#.*/, ""); gsub(/[[:space:]]/, ""); if ($0 != "") print dir "/" $0 }' "$1/$(basename "$1").dec"
}

mapfile -t ours < <(public_includes "$pkg")
mapfile -t theirs < <(public_includes "$mdepkg")
grep -q '^\[Includes' "$pkg/CorvanePkg.dec" || { echo "FAIL: no [Includes] section in CorvanePkg.dec"; exit 1; }
shadowing=0
checked=0
for dir in "${ours[@]}"; do
  [ -d "$dir" ] || continue
  # The modules' links to the project's sources are not followed: they are
  # below a module's directory, not include paths of their own.
  while IFS= read -r -d '' header; do
    relative=${header#"$dir"/}
    checked=$((checked + 1))
    for other in "${theirs[@]}"; do
      if [ -e "$other/$relative" ]; then
        echo "FAIL: ${header#"$project"/} shadows MdePkg's <$relative> (in ${other#"$(dirname "$mdepkg")"/})"
        shadowing=1
      fi
    done
  done < <(find "$dir" -name '*.h' -print0)
done
[ "$shadowing" = 0 ] && echo "public-headers: ${#ours[@]} public include directories, $checked headers, none shadows MdePkg's"
exit $shadowing
