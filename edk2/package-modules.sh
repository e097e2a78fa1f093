#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The package's modules, one BASE_NAME a line (Corvane, Dravik,
# CorvanePlatformSupport): those of CorvanePkg.dsc's [Components] sections,
# the one list that build-ovmf.sh publishes from OVMF's build and
# tests/edk2/package-images.sh checks.
set -euo pipefail
pkg=$(cd "$(dirname "$0")" && pwd)/CorvanePkg
awk '/^\[/ { in_components = ($0 ~ /^\[Components/) ; next }
     in_components && $1 ~ /^CorvanePkg\/.*\.inf$/ { print $1 }' "$pkg/CorvanePkg.dsc" |
  while read -r inf; do
    sed -n 's/^ *BASE_NAME *= *\([A-Za-z0-9_]*\).*/\1/p' "$pkg/${inf#CorvanePkg/}"
  done
