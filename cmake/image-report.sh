#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Size and stack report of one firmware image: its sections, its largest
# functions and data (from the link map) and its largest stack frames (read
# from the prologues of the image's own code, so the figures hold however the
# code was optimised or linked).
# Usage: image-report.sh OBJDUMP READOBJ IMAGE MAP [COUNT]
set -eu
if [ $# -lt 4 ]; then
  echo "usage: $0 OBJDUMP READOBJ IMAGE MAP [COUNT]" >&2
  exit 2
fi
objdump=$1
readobj=$2
image=$3
map=$4
count=${5:-12}
for f in "$image" "$map"; do
  if [ ! -r "$f" ]; then
    echo "$0: cannot read $f" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%s: %s bytes\n' "$(basename "$image")" "$(wc -c <"$image" | tr -d ' ')"
"$readobj" --sections "$image" | awk '
  $1 == "Name:" { name = $2 }
  $1 == "VirtualSize:" { vsize = $2 }
  $1 == "RawDataSize:" { printf "  %-8s %7d bytes in memory %7d in the file\n", name, hexval(vsize), $2 }
  function hexval(s,  i, v) {
    s = tolower(s); sub(/^0x/, "", s); v = 0
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }'

# One line per input section of the map that has a size and a symbol:
# RVA SIZE SECTION OBJECT NAME, names shortened to the qualified name. The
# section is the input section's (.text, .rdata, .data, .bss): constants are
# linked into the output .text, and must not be taken for functions.
awk '
  function hexval(s,  i, v) {
    s = tolower(s); v = 0
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  $4 ~ /:\(/ {
    pending = hexval($2) > 0; rva = hexval($1); size = hexval($2)
    out = $4; sub(/^.*:\(/, "", out); sub(/[$)].*$/, "", out)
    obj = $4; sub(/:\(.*$/, "", obj); sub(/^.*\//, "", obj); sub(/\.obj$/, "", obj)
    # Object files are named after the source path with "/" as "_"; code
    # generated at link time comes from the link-time optimised unit.
    if (obj ~ /\.lto$/) obj = "LTO"; else gsub(/_/, "/", obj)
    next
  }
  pending && NF >= 4 {
    name = $0; sub(/^ *[0-9a-fA-F]+ +[0-9a-fA-F]+ +[0-9]+ +/, "", name)
    gsub(/`anonymous namespace'"'"'::/, "", name)
    if (index(name, "(") > 0) name = substr(name, 1, index(name, "(") - 1)
    # A function: what follows the calling convention (template arguments
    # may hold blanks); data: the last word.
    if (index(name, "__cdecl ") > 0) sub(/^.*__cdecl /, "", name)
    else { n = split(name, words, " "); name = words[n] }
    sub(/^[*&]+/, "", name)
    print rva, size, out, obj, name
    pending = 0
  }' "$map" >"$work/symbols"

# Names may hold blanks (template arguments): they are the rest of the line.
rest='function rest(k,  i, r) { r = $k; for (i = k + 1; i <= NF; i++) r = r " " $i; return r }'
echo "Largest functions (bytes):"
awk '$3 == ".text"' "$work/symbols" | sort -k2,2nr | head -n "$count" |
  awk "$rest"' { printf "  %6d  %s  (%s)\n", $2, rest(5), $4 }'
echo "Largest data (bytes):"
awk '$3 != ".text"' "$work/symbols" | sort -k2,2nr | head -n "$count" |
  awk "$rest"' { printf "  %6d  %s  %s  (%s)\n", $2, $3, rest(5), $4 }'

# A frame is what the function moves the stack pointer by: its return
# address, the registers it pushes and its "sub $N, %rsp".
base=$("$readobj" --file-headers "$image" | awk '$1 == "ImageBase:" { print $2 }')
awk "$rest"' $3 == ".text" { print $1, rest(5) }' "$work/symbols" | sort -n >"$work/functions"
"$objdump" -d --no-show-raw-insn "$image" | awk -v base="$base" "$rest"'
  function hexval(s,  i, v) {
    s = tolower(s); sub(/^0x/, "", s); v = 0
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  function finish() {
    if (current > 0) print (best > 0 ? best : 8 + 8 * pushes), name[current]
  }
  NR == FNR { start[++total] = $1; name[total] = rest(2); next }
  FNR == 1 { imagebase = hexval(base); current = 0 }
  /^ *[0-9a-f]+:/ {
    sub(/[ \t]*#.*$/, "")
    address = $1; sub(/:$/, "", address); rva = hexval(address) - imagebase
    if (current < total && rva >= start[current + 1]) {
      finish()
      while (current < total && rva >= start[current + 1]) current++
      pushes = 0; run = 0; best = 0
    }
    if ($2 == "pushq") { run++; if (run > pushes) pushes = run; next }
    if ($2 == "subq" && $NF == "%rsp") {
      amount = $3; sub(/^\$/, "", amount); sub(/,$/, "", amount)
      amount = amount ~ /^0x/ ? hexval(amount) : amount + 0
      if (8 + 8 * run + amount > best) best = 8 + 8 * run + amount
    }
    run = 0
  }
  END { finish() }' "$work/functions" - >"$work/frames"
echo "Largest stack frames (bytes: return address, saved registers and locals):"
sort -k1,1nr "$work/frames" | head -n "$count" | awk "$rest"' { printf "  %6d  %s\n", $1, rest(2) }'
