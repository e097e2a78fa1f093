#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The firmware images must not depend on where the tree was checked out nor
# on when they were linked: the sources are copied to two directories whose
# paths differ in length, each copy builds Corvane.efi and Dravik.efi, one
# copy links them a second time, and every build must give the same bytes.
# Usage: reproducible-images.sh SOURCE_DIR EFI_CXX EFI_LINK GENERATOR
# Exit 77 (skipped) when the firmware compiler or linker is missing.
set -eu
if [ $# -ne 4 ]; then
  echo "usage: $0 SOURCE_DIR EFI_CXX EFI_LINK GENERATOR" >&2
  exit 2
fi
source_dir=$1
efi_cxx=$2
efi_link=$3
generator=$4
for tool in "$efi_cxx" "$efi_link"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool not found"
    exit 77
  fi
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
first=$root/a
second=$root/a-checkout-whose-path-is-a-good-deal-longer/src

# The sources as they stand, uncommitted changes included: in a git checkout
# the tracked and the untracked files git does not ignore, else the whole
# tree without its build directories.
copy_tree() {
  mkdir -p "$1"
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
      tar --null -T - -cf -) | tar -C "$1" -xf -
  else
    (cd "$source_dir" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -C "$1" -xf -
  fi
}

build_images() {
  cmake -S "$1" -B "$1/build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BENCHMARKS=OFF \
    -DEFI_CXX="$efi_cxx" -DEFI_LINK="$efi_link" >"$1/configure.log" 2>&1 || {
    cat "$1/configure.log"
    exit 1
  }
  cmake --build "$1/build" --target CorvaneImage DravikImage -j 2 >"$1/build.log" 2>&1 || {
    cat "$1/build.log"
    exit 1
  }
}

copy_tree "$first"
copy_tree "$second"
build_images "$first"
build_images "$second"
mkdir "$root/first-link"
cp "$first/build/firmware/Corvane.efi" "$first/build/firmware/Dravik.efi" "$root/first-link/"
# A second link of the same objects, a moment later.
sleep 1
rm "$first/build/firmware/Corvane.efi" "$first/build/firmware/Dravik.efi"
build_images "$first"

status=0
for image in Corvane.efi Dravik.efi; do
  if ! cmp "$root/first-link/$image" "$second/build/firmware/$image"; then
    echo "FAIL: $image built in $first differs from the one built in $second" >&2
    status=1
  fi
  if ! cmp "$root/first-link/$image" "$first/build/firmware/$image"; then
    echo "FAIL: $image differs from a second link of the same objects" >&2
    status=1
  fi
  if [ "$status" -eq 0 ]; then
    echo "$image: $(wc -c <"$root/first-link/$image" | tr -d ' ') bytes, identical from both paths and both links"
  fi
done
exit "$status"
