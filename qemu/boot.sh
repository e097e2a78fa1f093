#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Boots the drivers from OVMF's firmware volume in QEMU (q35, software
# emulation) with swtpm as the TPM 2.0, and ends by itself: the check driver
# powers the machine off (the shell's startup.nsh does if it cannot).
#
# Usage: qemu/boot.sh [options]
#   --build DIR       build directory with firmware/ and tools/fwvol (default: <repo>/build)
#   --out DIR         where the image, logs and state go (default: BUILD/qemu-boot)
#   --tpm-state DIR   swtpm state directory, kept across boots (default: OUT/tpm)
#   --firmware FILE   boot this image instead of building one with make-firmware.sh
#   --keep-vars       keep OUT/OVMF_VARS.fd from the previous boot (default: a fresh copy)
#   --before CMD      run CMD before the boot with the TPM up (TPM2TOOLS_TCTI is set)
#   --after CMD       run CMD after the boot, the same way
#   --timeout SEC     give up on a boot that has not ended (default: 180)
#   --cpu MODEL       QEMU processor model (default: max, which has RDRAND under TCG)
#   --qemu-arg ARG    one more argument for QEMU (repeatable: disks, controllers)
#   --no-summary      skip the summary at the end
#   --no-tpm          a machine without any TPM device (no swtpm; not with --before/--after)
#   --keep-tpm        leave the TPM running after the guest powered off, its PCRs as the
#                     firmware left them: OUT/swtpm.pid (stop it by that pid) and
#                     OUT/tpm-tcti (tpm2-tss TCTI, loopback TCP); --after and the summary use it
#
# Output: OUT/DEBUG.log (port 0x402), OUT/SERIAL.log, OUT/swtpm.log, OUT/boot-seconds,
# and from the summary: OUT/eventlog.bin (the TCG2 event log), OUT/bmc-request-N.bin
# (each BMC request's bytes), OUT/reference.bin and OUT/current.bin (the run's
# NV records read after the boot).
# Exit: 0 when the machine powered itself off, 124 on time-out, 77 when QEMU,
# OVMF or swtpm are not installed, 2 on a usage or build problem, 3 when
# --keep-tpm could not keep the TPM (nothing is left running then).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$(dirname "$here")/build"
out=""
tpm_state=""
firmware=""
keep_vars=0
before=""
after=""
timeout_s=180
cpu=max
summary=1
tpm=1
keep_tpm=0
qemu_extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --tpm-state) tpm_state=$2; shift 2 ;;
    --firmware) firmware=$2; shift 2 ;;
    --keep-vars) keep_vars=1; shift ;;
    --before) before=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --qemu-arg) qemu_extra+=("$2"); shift 2 ;;
    --no-summary) summary=0; shift ;;
    --no-tpm) tpm=0; shift ;;
    --keep-tpm) keep_tpm=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "boot: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ "$tpm" = 0 ] && [ -n "$before$after" ]; then
  echo "boot: --before and --after need the TPM; not with --no-tpm" >&2
  exit 2
fi
if [ "$tpm" = 0 ] && [ "$keep_tpm" = 1 ]; then
  echo "boot: --keep-tpm needs the TPM; not with --no-tpm" >&2
  exit 2
fi
out=${out:-$build/qemu-boot}
tpm_state=${tpm_state:-$out/tpm}

ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
skip() { echo "SKIP: $*" >&2; exit 77; }
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (package qemu-system-x86)"
command -v swtpm >/dev/null || skip "swtpm is not installed (package swtpm)"
command -v swtpm_ioctl >/dev/null || skip "swtpm_ioctl is not installed (package swtpm)"
[ -e "$ovmf_code" ] && [ -e "$ovmf_vars" ] || skip "$ovmf_code or $ovmf_vars is missing (package ovmf)"
if [ "$keep_tpm" = 1 ]; then
  command -v python3 >/dev/null || skip "python3 is not installed (--keep-tpm waits on QEMU's QMP with it)"
fi
if [ -n "$before$after" ]; then
  command -v tpm2_startup >/dev/null || skip "tpm2-tools are not installed (package tpm2-tools)"
fi

mkdir -p "$out" "$tpm_state" "$out/esp"
out=$(cd "$out" && pwd)
tpm_state=$(cd "$tpm_state" && pwd)
# Socket paths must stay short (108 bytes), so they live in their own directory.
sockets=$(mktemp -d /tmp/qemu-boot.XXXXXX)
swtpm_pid=""

stop_swtpm() {
  # Only the swtpm this script started, by its pid.
  if [ -n "$swtpm_pid" ] && kill -0 "$swtpm_pid" 2>/dev/null; then
    kill "$swtpm_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$swtpm_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  swtpm_pid=""
}
cleanup() { stop_swtpm; rm -rf "$sockets"; }
trap cleanup EXIT

# start_swtpm MODE: "tools" serves tpm2-tools on a socket, already started;
# "qemu" waits for QEMU on the control channel, which sends the start-up.
start_swtpm() {
  rm -f "$sockets/pid"
  if [ "$1" = tools ]; then
    swtpm socket --tpm2 --tpmstate dir="$tpm_state" --daemon --pid file="$sockets/pid" \
      --log file="$out/swtpm.log",level=1 --flags not-need-init,startup-clear \
      --server type=unixio,path="$sockets/tpm" --ctrl type=unixio,path="$sockets/tpm.ctrl"
  else
    swtpm socket --tpm2 --tpmstate dir="$tpm_state" --daemon --pid file="$sockets/pid" \
      --log file="$out/swtpm.log",level=1 --ctrl type=unixio,path="$sockets/qemu.ctrl"
  fi
  for _ in $(seq 50); do [ -s "$sockets/pid" ] && break; sleep 0.1; done
  swtpm_pid=$(cat "$sockets/pid")
}

# with_tpm CMD: runs CMD with tpm2-tools pointed at the TPM, then shuts the
# TPM down in order so its state is saved cleanly.
with_tpm() {
  start_swtpm tools
  local status=0
  TPM2TOOLS_TCTI="swtpm:path=$sockets/tpm" bash -c "$1" || status=$?
  TPM2TOOLS_TCTI="swtpm:path=$sockets/tpm" tpm2_shutdown >/dev/null 2>&1 || true
  swtpm_ioctl --unix "$sockets/tpm.ctrl" -s >/dev/null 2>&1 || true
  for _ in $(seq 50); do kill -0 "$swtpm_pid" 2>/dev/null || break; sleep 0.1; done
  stop_swtpm
  return $status
}

# keep_swtpm: the TPM QEMU used moves, as it is, into an swtpm of its own on
# loopback TCP that this script leaves running. QEMU was killed, so it did not
# shut swtpm down; swtpm stores its volatile state (the PCRs, the loaded
# objects, the started TPM) and the new one resumes it: nothing is replayed.
kept_tcti=""
keep_swtpm() {
  swtpm_ioctl --unix "$sockets/qemu.ctrl" -v >/dev/null || return 1
  swtpm_ioctl --unix "$sockets/qemu.ctrl" -s >/dev/null || true
  for _ in $(seq 50); do kill -0 "$swtpm_pid" 2>/dev/null || break; sleep 0.1; done
  stop_swtpm
  local port kept_pid=""
  for _ in $(seq 10); do
    # A free port P with P+1 free too: tpm2-tss's swtpm TCTI finds the control channel at P+1.
    port=$(python3 -c 'import socket
for _ in range(100):
    a = socket.socket(); a.bind(("127.0.0.1", 0)); p = a.getsockname()[1]
    b = socket.socket()
    try:
        b.bind(("127.0.0.1", p + 1)); print(p); break
    except OSError:
        pass
    finally:
        a.close(); b.close()')
    rm -f "$out/swtpm.pid"
    if swtpm socket --tpm2 --tpmstate dir="$tpm_state" --daemon --pid file="$out/swtpm.pid"       --log file="$out/swtpm-kept.log",level=1 --flags not-need-init       --server type=tcp,port="$port",bindaddr=127.0.0.1 --ctrl type=tcp,port=$((port + 1)),bindaddr=127.0.0.1; then
      for _ in $(seq 50); do [ -s "$out/swtpm.pid" ] && break; sleep 0.1; done
      kept_pid=$(cat "$out/swtpm.pid" 2>/dev/null || true)
      [ -n "$kept_pid" ] && break
    fi
  done
  # Loaded as swtpm started; left there it would resume the next power-on too.
  rm -f "$tpm_state/tpm2-00.volatilestate"
  [ -n "$kept_pid" ] || return 1
  kept_tcti="swtpm:host=127.0.0.1,port=$port"
  echo "$kept_tcti" > "$out/tpm-tcti"
}

if [ -z "$firmware" ]; then
  firmware="$out/OVMF_CODE.fd"
  "$here/make-firmware.sh" --build "$build" "$firmware"
fi
if [ "$keep_vars" = 0 ] || [ ! -e "$out/OVMF_VARS.fd" ]; then
  cp "$ovmf_vars" "$out/OVMF_VARS.fd"
fi
# Fallback end of the boot when the check driver could not power off.
printf 'reset -s\r\n' > "$out/esp/startup.nsh"

if [ -n "$before" ]; then
  echo "boot: before: $before"
  with_tpm "$before"
fi

rm -f "$out/DEBUG.log" "$out/SERIAL.log" "$out/eventlog.bin" "$out"/bmc-request-*.bin "$out/swtpm.pid" "$out/tpm-tcti"
tpm_args=()
if [ "$tpm" = 1 ]; then
  start_swtpm qemu
  tpm_args=(-chardev socket,id=chrtpm,path="$sockets/qemu.ctrl" -tpmdev emulator,id=tpm0,chardev=chrtpm
            -device tpm-crb,tpmdev=tpm0)
fi
qemu_args=(-machine q35,accel=tcg -cpu "$cpu" -m 512 -nographic -no-reboot -nic none
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$firmware"
  -drive if=pflash,format=raw,unit=1,file="$out/OVMF_VARS.fd"
  "${tpm_args[@]}"
  -drive file=fat:rw:"$out/esp",format=raw,media=disk
  -debugcon file:"$out/DEBUG.log" -global isa-debugcon.iobase=0x402
  -serial file:"$out/SERIAL.log" -monitor none -display none
  "${qemu_extra[@]}")
started=$(date +%s.%N)
status=0
if [ "$keep_tpm" = 0 ]; then
  timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 "${qemu_args[@]}" </dev/null || status=$?
else
  # QEMU ending by itself sends swtpm CMD_SHUTDOWN and the PCRs are gone, so it
  # stays up after the guest's power-off (-no-shutdown) and is killed then.
  timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 "${qemu_args[@]}" -no-shutdown \
    -qmp unix:"$sockets/qmp",server=on,wait=on -pidfile "$sockets/qemu.pid" </dev/null &
  qemu_job=$!
  if python3 "$here/wait-poweroff.py" "$sockets/qmp" "$qemu_job"; then
    kill -KILL "$(cat "$sockets/qemu.pid")" 2>/dev/null || true
    wait "$qemu_job" || true
  else
    wait "$qemu_job" || status=$?
    [ "$status" != 0 ] || status=1
  fi
fi
ended=$(date +%s.%N)
seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')
echo "$seconds" > "$out/boot-seconds"
if [ "$keep_tpm" = 1 ] && [ "$status" = 0 ]; then
  if ! keep_swtpm; then
    echo "boot: --keep-tpm: the TPM could not be kept; see $out/swtpm.log and $out/swtpm-kept.log" >&2
    stop_swtpm
    status=3
  fi
fi
# swtpm ends when QEMU disconnects; give it a moment, then make sure.
for _ in $(seq 50); do kill -0 "$swtpm_pid" 2>/dev/null || break; sleep 0.1; done
stop_swtpm

if [ "$status" = 0 ]; then
  echo "boot: the machine powered itself off after $seconds s; debug console in $out/DEBUG.log"
else
  echo "boot: QEMU ended with status $status after $seconds s (124: time-out of $timeout_s s)" >&2
fi

if [ -n "$after" ] && [ -n "$kept_tcti" ]; then
  echo "boot: after, on the kept TPM: $after"
  TPM2TOOLS_TCTI="$kept_tcti" bash -c "$after"
elif [ -n "$after" ]; then
  echo "boot: after: $after"
  with_tpm "$after"
fi

# The run's records as the TPM keeps them, read with each index's own empty
# authorization (the platform's may have changed), for the summary.
read_records() {
  local name index size
  rm -f "$out/reference.bin" "$out/current.bin"
  for record in reference:0x01800107:308 current:0x01800110:256; do
    IFS=: read -r name index size <<<"$record"
    tpm2_nvread -C "$index" -s "$size" -o "$out/$name.bin.tmp" "$index" >/dev/null 2>&1 &&
      mv "$out/$name.bin.tmp" "$out/$name.bin" || rm -f "$out/$name.bin.tmp"
  done
}

if [ "$summary" = 1 ] && [ -s "$out/DEBUG.log" ]; then
  if ! command -v python3 >/dev/null; then
    echo "boot: no summary: python3 is not installed" >&2
  else
    if [ "$tpm" = 1 ] && command -v tpm2_nvread >/dev/null; then
      export -f read_records
      export out
      if [ -n "$kept_tcti" ]; then
        TPM2TOOLS_TCTI="$kept_tcti" read_records || true
      else
        with_tpm read_records || true
      fi
    fi
    emuboot="$build/tools/emuboot/emuboot"
    [ -x "$emuboot" ] || echo "boot: $emuboot is missing, so BMC requests and records are not decoded (cmake --build $build --target emuboot)" >&2
    python3 "$here/boot-summary.py" --log "$out/DEBUG.log" --out "$out" --emuboot "$emuboot" \
      --fwvol "$build/tools/fwvol/fwvol" --reference "$out/reference.bin" --current "$out/current.bin" || true
  fi
fi
exit "$status"
