#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/deps.sh [build|test|all]   (default: all)
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ clang-14 lld-14 llvm-14
  libtpms-dev libssl-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcli11-dev liblzma-dev pkg-config zlib1g-dev
  gdisk
  libtss2-dev libtss2-tcti-cmd0 libtss2-tcti-swtpm0 libtss2-tcti-mssim0 libtss2-tcti-device0
  libtss2-tctildr0 libopenipmi-dev libcpp-httplib-dev libfreeipmi-dev
)
test_pkgs=(
  gdisk fdisk efitools openssl tpm2-tools swtpm swtpm-tools ovmf qemu-system-x86 uefitool-cli
  mtools dosfstools libfuzzer-14-dev libclang-rt-14-dev valgrind python3 gnu-efi
  openipmi ipmitool rsyslog redfishtool python3-sushy
  nasm acpica-tools uuid-dev dpkg-dev
)

case "${1:-all}" in
  build) want=("${build_pkgs[@]}") ;;
  test|all) want=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 [build|test|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
