#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Lists every tracked file that should carry the SPDX line in its first three
# lines and does not; exits 1 if there is any. Data (JSON scenarios, fuzz seeds,
# recorded fixtures) and prose (Markdown) carry none. Outside a git checkout
# (an exported tree) there is no file list to check: skipped (77).
set -euo pipefail
root=${1:?usage: spdx-check.sh SOURCE_DIR}
cd "$root"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }
grep -q 'BSD-2-Clause-Patent' LICENSE || { echo "LICENSE: missing or not BSD-2-Clause-Patent"; exit 1; }
missing=0
while IFS= read -r -d '' f; do
  case "$f" in
    fuzz/corpus/*|tests/tool/qemu-summary/*|*.json|*.md|LICENSE) continue ;;
  esac
  [ -f "$f" ] || continue
  if ! head -n 3 -- "$f" | grep -q 'SPDX-License-Identifier: BSD-2-Clause-Patent'; then
    echo "no SPDX line: $f"
    missing=1
  fi
done < <(git ls-files -z --cached --others --exclude-standard)
exit "$missing"
