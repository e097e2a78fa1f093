#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What one QEMU boot showed, read from its debug console (DEBUG.log).

Prints a summary: the drivers dispatched, by name and in load order, whether
Corvane's run started and ended, the metrics that changed (from the NV records
read after the boot, when given), the BMC requests decoded, PCR 6 against the
replay of its event-log entries, and whether the empty platform password was
refused after the run. Writes the event log and each BMC request as files
into OUT.

Usage: boot-summary.py --log DEBUG.log --out OUT --emuboot PATH --fwvol PATH
                       [--reference FILE --current FILE]
Exit 0 when the summary could be made, 2 on a usage problem."""
import argparse
import hashlib
import json
import os
import re
import struct
import subprocess
import sys

PLATFORM = "[QEMU_PLATFORM] "
CHECK = "[QEMU_CHECK] "
SHA256 = 0x000B
EV_NO_ACTION = 0x00000003
DRIVERS = ("QemuConsole", "Dravik", "QemuPlatform", "Corvane", "QemuCheck")


def printable(text):
    """Console text as shown here: printable ASCII, everything else as \\xNN."""
    return "".join(c if " " <= c < "\x7f" and c != "\\" else "\\x%02x" % ord(c) for c in text)


def fields(line):
    """The key=value words of one report line."""
    return dict(m.groups() for m in re.finditer(r"([\w-]+)=(\S*)", line))


def write_file(path, data):
    """Replaces path whole: written beside it, then renamed."""
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def chunks(lines, tag, name_key):
    """Hex data lines (tag ... name_key=N offset=O data=HEX) joined per name."""
    out = {}
    for line in lines:
        if not line.startswith(tag):
            continue
        f = fields(line)
        if name_key in f and "offset" in f and "data" in f:
            out.setdefault(f[name_key], {})[int(f["offset"])] = bytes.fromhex(f["data"])
    return {k: b"".join(v[o] for o in sorted(v)) for k, v in out.items()}


def replay_pcr6(log):
    """PCR 6 of the SHA-256 bank as the event log's entries extend it, and
    the number of entries for PCR 6; None when the log does not parse."""
    try:
        # The first entry (SHA-1 format) is TCG_EfiSpecIDEvent, which names the
        # digest sizes of the crypto-agile entries after it.
        pcr, kind = struct.unpack_from("<II", log, 0)
        size = struct.unpack_from("<I", log, 28)[0]
        id_event = log[32:32 + size]
        count = struct.unpack_from("<I", id_event, 24)[0]
        sizes = {}
        for k in range(count):
            alg, digest_size = struct.unpack_from("<HH", id_event, 28 + 4 * k)
            sizes[alg] = digest_size
        at = 32 + size
        value = bytes(32)
        events = 0
        while at + 12 <= len(log):
            pcr, kind, digests = struct.unpack_from("<III", log, at)
            at += 12
            sha256 = None
            for _ in range(digests):
                alg = struct.unpack_from("<H", log, at)[0]
                digest = log[at + 2:at + 2 + sizes[alg]]
                at += 2 + sizes[alg]
                if alg == SHA256:
                    sha256 = digest
            at += 4 + struct.unpack_from("<I", log, at)[0]
            if pcr == 6 and kind != EV_NO_ACTION and sha256 is not None:
                value = hashlib.sha256(value + sha256).digest()
                events += 1
        return value.hex(), events
    except (struct.error, KeyError, IndexError):
        return None


def driver_names(fwvol):
    """FFS file GUID -> driver name, as make-firmware.sh names the files."""
    names = {}
    for name in DRIVERS:
        r = run([fwvol, "guid", name])
        if r.returncode == 0:
            names[r.stdout.strip().lower()] = name
    return names


def run(command):
    """The command's result; a missing program answers like a failed one."""
    try:
        return subprocess.run(command, capture_output=True, text=True)
    except OSError as error:
        return subprocess.CompletedProcess(command, 127, "", str(error))


def decode_record(emuboot, kind, path):
    """The record's digests by metric name, decoded by emuboot; None when
    the file is missing or does not decode."""
    if not path or not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    r = run([emuboot, "decode", "record", kind, "--hex", data.hex(), "--json"])
    if r.returncode != 0:
        return None
    return {d["name"]: d["digest"] for d in json.loads(r.stdout)["digests"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--log", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--emuboot", required=True)
    ap.add_argument("--fwvol", required=True)
    ap.add_argument("--reference")
    ap.add_argument("--current")
    a = ap.parse_args()
    with open(a.log, "rb") as f:
        lines = [l.rstrip("\r") for l in f.read().decode("latin-1").split("\n")]
    print("== summary")
    if not any(l.startswith(CHECK + "dispatched") for l in lines):
        # An image without the test-only drivers: only the drivers' own lines.
        print("   the test-only check driver did not run, so there is no dispatch list, event log or TPM probe")
        print("   Dravik's discovery pass: %s" % ("ran" if any("Get SCSI Hdd information Starting" in l for l in lines)
                                                  else "not seen"))
    names = driver_names(a.fwvol)
    # The console driver, dispatched first, notes every image loaded after it
    # before its entry runs; the check driver lists the images still loaded
    # at its end, so an image missing there was unloaded after its entry
    # failed.
    after_console = [fields(l)["file"] for l in lines if l.startswith(PLATFORM + "load file=")]
    still_loaded = set(fields(l)["file"] for l in lines if l.startswith(CHECK + "loaded-image"))
    order = ["QemuConsole"] if any(l.startswith(PLATFORM + "console dispatched") for l in lines) else []
    order += [names[g] for g in after_console if g in names and names[g] not in order]
    unloaded = [names[g] for g in after_console if g in names and g not in still_loaded and names[g] != "QemuCheck"]
    if not order:
        print("   drivers dispatched: not known, the test-only console driver did not run")
    else:
        print("   drivers dispatched, in order: " + ", ".join(order))
        if unloaded:
            print("   unloaded again after their entry failed: " + ", ".join(unloaded))
        missing = [n for n in DRIVERS if n not in order]
        if missing:
            print("   NOT dispatched: " + ", ".join(missing))
    started = any("OemTpm2NvFunction Start" in l for l in lines)
    ended = any("OemTpm2NvFunction End" in l for l in lines)
    gate = [fields(l) for l in lines if l.startswith(PLATFORM + "pcd token=")]
    if started:
        print("   Corvane's run: started, " + ("ended" if ended else "did NOT end"))
    else:
        print("   Corvane's run: did not start")
        print("      the run starts only when the PCD protocol answers GetSize(39) with 1 and Get8(39) with 11,"
              " and Corvane says"
              " nothing when it does not (docs/fwvol.md, \"The run's gate\")")
        for g in gate:
            print("      the platform driver set token %s to %s" % (g["token"], g["value"]))
    asserts = [l for l in lines if l.startswith("ASSERT")]
    for l in asserts:
        print("   " + printable(l))

    reference = decode_record(a.emuboot, "reference", a.reference)
    current = decode_record(a.emuboot, "current", a.current)
    if reference is None or current is None:
        print("   metrics: the run's NV records could not be read after the boot (not defined, or no tpm2-tools)")
    else:
        changed = [m for m in reference if reference[m] != current.get(m)]
        print("   metrics changed: " + (", ".join(changed) if changed else "none"))

    requests = [fields(l) for l in lines if l.startswith(PLATFORM + "ipmi request=")]
    data = chunks(lines, PLATFORM + "ipmi-data", "request")
    print("   BMC requests: %d" % len(requests))
    for n, r in enumerate(requests, 1):
        body = data.get(r["request"], b"")
        path = os.path.join(a.out, "bmc-request-%d.bin" % n)
        write_file(path, body)
        print("   #%d netfn %s cmd %s, %d bytes, in %s" % (n, r["netfn"], r["cmd"], len(body), path))
        d = run([a.emuboot, "decode", "bmc", body.hex()])
        for line in (d.stdout if d.returncode == 0 else "cannot decode: " + d.stderr).splitlines():
            print("      " + printable(line))

    log = chunks(lines, CHECK + "eventlog-data", "name")
    events = b"".join(log.values()) if len(log) == 1 else log.get("tcg2", b"")
    pcr = [fields(l) for l in lines if l.startswith(CHECK + "pcr index=6")]
    if events:
        path = os.path.join(a.out, "eventlog.bin")
        write_file(path, events)
        replay = replay_pcr6(events)
        held = pcr[0]["value"] if pcr else None
        print("   event log: %d bytes in %s" % (len(events), path))
        print("   PCR 6 sha256 held:     %s" % (held or "not read"))
        if replay is None:
            print("   PCR 6 sha256 replayed: the event log does not parse")
        else:
            print("   PCR 6 sha256 replayed: %s from %d entries: %s"
                  % (replay[0], replay[1], "MATCH" if held == replay[0] else "MISMATCH"))
    else:
        print("   event log: not reported")

    def probe(tag, password):
        return [fields(l) for l in lines if l.startswith(tag + "nv-read") and "password=" + password in l]
    before = probe(PLATFORM, "empty")
    after = probe(CHECK, "empty")
    cmos = probe(CHECK, "cmos")
    if after:
        rc = int(after[0]["rc"], 16)
        verdict = "refused (0x%03X): the run changed it" % rc if rc == 0x9A2 else (
            "accepted: the platform authorization is still empty" if rc == 0 else "answered 0x%X" % rc)
        print("   empty platform password after the run: " + verdict)
    else:
        print("   empty platform password after the run: not probed (no check driver, or no run index defined)")
    if before:
        print("   empty platform password before the run: %s" % ("accepted" if int(before[0]["rc"], 16) == 0 else
                                                                   "answered " + before[0]["rc"]))
    for l in lines:
        if l.startswith(CHECK + "cmos "):
            print("   " + printable(l[len(CHECK):]))
    if cmos:
        print("   CMOS 0x70..0x7F as the platform password: %s" % ("accepted" if int(cmos[0]["rc"], 16) == 0 else
                                                                   "answered " + cmos[0]["rc"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
