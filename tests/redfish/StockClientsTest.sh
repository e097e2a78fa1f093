#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# corvane-redfish driven by Debian's stock Redfish clients over a log the
# receiver's own line format wrote, rotated over three files: redfishtool
# lists the log services and reads every entry (following nextLink pages)
# and single entries, an append is seen while the service runs, a write is
# refused; python3-sushy loads the published registries from the service
# and rebuilds each entry's Message. The service listens on a loopback port
# chosen here and is stopped by its pid.
#
#   StockClientsTest.sh CORVANE_REDFISH MAKE_RECEIVER_LOG SOURCE_DIR
set -uo pipefail
service=$1 make_log=$2 source=$3
# Debian's python3-sushy is installed for Debian's own python3, which may
# not be the first python3 on PATH.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
command -v redfishtool >/dev/null || { echo "SKIP: redfishtool is not installed"; exit 77; }
"$py" -c 'import sushy' 2>/dev/null || { echo "SKIP: python3-sushy is not installed"; exit 77; }

dir=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$make_log" "$dir/events.jsonl" || { echo "FAIL: make-receiver-log"; exit 1; }
"$py" - "$dir" <<'PY'
import json, sys
d = sys.argv[1]
def sel(i, sensor_type, number, code):
    return json.dumps({"@odata.id": "/redfish/v1/Managers/bmc/LogServices/SEL/Entries/%d" % i,
                       "@odata.type": "#LogEntry.v1_9_0.LogEntry", "Id": str(i), "Name": "SEL record",
                       "EntryType": "SEL", "SensorType": sensor_type, "SensorNumber": number,
                       "EntryCode": code, "Created": "2027-01-01T00:00:00Z", "Severity": "Warning",
                       "Message": "x"}) + "\n"
open(d + "/sel.jsonl.1", "w").write(sel(1, "Version Change", 1, "Assert"))
open(d + "/sel.jsonl", "w").write(sel(2, "Drive Slot/Bay", 7, "Assert"))
open(d + "/events.jsonl.state", "w").write(json.dumps({
    "EventLog": {"OverWritePolicy": "WrapsWhenFull", "Full": False, "DroppedEntries": 0},
    "SEL": {"OverWritePolicy": "NeverOverWrites", "Full": True}}))
PY

# A non-loopback address is refused before anything is served.
"$service" --listen 0.0.0.0:8000 --log "$dir/events.jsonl" 2>"$dir/refused.txt"
[ $? = 2 ] && grep -q "only a loopback address" "$dir/refused.txt" || fail "0.0.0.0 was not refused with exit 2"

port=$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$service" --listen "127.0.0.1:$port" --log "$dir/events.jsonl" --sel-log "$dir/sel.jsonl" \
  --registry-dir "$source/bmc-receiver/registry" --page-size 3 >"$dir/out.txt" 2>"$dir/err.txt" &
pid=$!
for _ in $(seq 100); do
  grep -q "serving http://127.0.0.1:$port/redfish/v1" "$dir/out.txt" && break
  kill -0 "$pid" 2>/dev/null || { echo "FAIL: the service ended at start:"; cat "$dir/err.txt"; exit 1; }
  sleep 0.1
done

rft=(redfishtool -r "127.0.0.1:$port" -S Never -A None -T 10)
# Ids of the Members of a JSON collection on stdin, blank-separated.
ids() { "$py" -c 'import json,sys; print(" ".join(m["Id"] for m in json.load(sys.stdin)["Members"]))'; }

"${rft[@]}" root >"$dir/root.json" || fail "redfishtool root"
grep -q '"RedfishVersion"' "$dir/root.json" || fail "no RedfishVersion in the service root"

"${rft[@]}" Managers -I bmc Logs list >"$dir/logs.txt" 2>&1 || fail "redfishtool Managers -I bmc Logs list"
grep -q "EventLog" "$dir/logs.txt" && grep -q "SEL" "$dir/logs.txt" || fail "Logs list: $(cat "$dir/logs.txt")"

got=$("${rft[@]}" Managers -I bmc Logs -i EventLog -E | ids)
[ "$got" = "1 2 3 4 5 6 7 8 9 10 11" ] || fail "EventLog entries through redfishtool: '$got'"

"${rft[@]}" raw GET /redfish/v1/Managers/bmc/LogServices/EventLog/Entries/6 >"$dir/entry6.json" || fail "raw GET entry 6"
grep -q '"Message": "slot 2: disk ZC10R777 replaced"' "$dir/entry6.json" || fail "entry 6: $(cat "$dir/entry6.json")"

got=$("${rft[@]}" Managers -I bmc Logs -i SEL -E | ids)
[ "$got" = "1 2" ] || fail "SEL entries through redfishtool: '$got'"
"${rft[@]}" Managers -I bmc Logs -i SEL >"$dir/sel.json" || fail "redfishtool Managers -I bmc Logs -i SEL"
grep -q '"OverWritePolicy": "NeverOverWrites"' "$dir/sel.json" && grep -q '"Health": "Warning"' "$dir/sel.json" ||
  fail "SEL log service (full, never overwrites): $(cat "$dir/sel.json")"

# The receiver appends while the service runs.
"$py" - "$dir/events.jsonl" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
entry = json.loads(lines[-1])
entry["Id"] = "12"
entry["@odata.id"] = entry["@odata.id"].rsplit("/", 1)[0] + "/12"
open(sys.argv[1], "a").write(json.dumps(entry) + "\n")
PY
got=$("${rft[@]}" Managers -I bmc Logs -i EventLog -E | ids)
[ "$got" = "1 2 3 4 5 6 7 8 9 10 11 12" ] || fail "after an append: '$got'"

# Read-only: a write is refused, and redfishtool says it failed.
if "${rft[@]}" raw DELETE /redfish/v1/Managers/bmc/LogServices/EventLog/Entries/1 >/dev/null 2>&1; then
  fail "DELETE was not refused"
fi

# HEAD answers as GET without a body; an unknown URI is a Redfish 404.
"$py" - "$port" <<'PY' || fail "HEAD or 404 over HTTP"
import http.client, json, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
c.request("HEAD", "/redfish/v1/Managers/bmc/LogServices/EventLog/Entries")
r = c.getresponse()
assert r.status == 200 and r.read() == b"" and r.getheader("OData-Version") == "4.0", r.status
c.request("GET", "/redfish/v1/Chassis")
r = c.getresponse()
assert r.status == 404, r.status
assert json.loads(r.read())["error"]["code"] == "Base.1.8.ResourceMissingAtURI"
PY

"$py" "$source/tests/redfish/sushy_messages.py" "http://127.0.0.1:$port" >"$dir/sushy.txt" 2>&1 ||
  fail "sushy could not rebuild every Message: $(cat "$dir/sushy.txt")"
grep -q "^12 messages rebuilt, 0 failures" "$dir/sushy.txt" || fail "sushy: $(tail -3 "$dir/sushy.txt")"

kill "$pid"
wait "$pid"
status=$?
pid=""
[ "$status" = 0 ] || fail "the service exited $status on SIGTERM"
[ -s "$dir/err.txt" ] && fail "the service printed on stderr: $(cat "$dir/err.txt")"

[ "$failures" = 0 ] && echo "PASS: redfishtool and sushy read the service" || exit 1
