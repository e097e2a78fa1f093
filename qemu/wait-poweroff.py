# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Waits on QEMU's QMP socket until the guest powers itself off.

Used by boot.sh --keep-tpm, where QEMU runs with -no-shutdown so that it does
not end (and shut swtpm down) when the guest powers off. QEMU waits for this
client before it starts the guest (server=on,wait=on), so no event is missed.
Exit: 0 on the guest's own power-off or reset, 1 when QEMU went away first.
"""
import json
import os
import socket
import sys
import time


def main():
    path, watched = sys.argv[1], int(sys.argv[2])
    sock = socket.socket(socket.AF_UNIX)
    # QEMU makes the socket as it starts; until then there is nothing to wait on.
    while True:
        try:
            sock.connect(path)
            break
        except (FileNotFoundError, ConnectionRefusedError):
            try:
                os.kill(watched, 0)  # the process that runs QEMU
            except ProcessLookupError:
                return 1
            time.sleep(0.1)
    stream = sock.makefile("rw")
    stream.readline()  # the greeting
    stream.write(json.dumps({"execute": "qmp_capabilities"}) + "\n")
    stream.flush()
    for line in stream:
        message = json.loads(line)
        if message.get("event") == "SHUTDOWN":
            data = message.get("data", {})
            print("wait-poweroff: %s" % data.get("reason", "?"))
            # Only the guest's own end counts; a host signal is no power-off.
            return 0 if data.get("guest") else 1
    return 1


if __name__ == "__main__":
    sys.exit(main())
