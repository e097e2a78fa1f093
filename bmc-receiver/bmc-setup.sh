#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sets up and starts a BMC with the report receiver: OpenIPMI's ipmi_sim on
# loopback, its config and commands (with the SDRs naming the receiver's
# sensors) made here, the plugin loaded with its event log and SEL log, and,
# with --redfish, the read-only Redfish service over those logs.
#
#   IPMI_PASSWORD=... bmc-receiver/bmc-setup.sh --dir DIR --lan-port PORT [options] [-- plugin options]
#
#   --dir DIR            the BMC's directory: lan.conf, commands, state/, events.jsonl,
#                        sel.jsonl, ipmi_sim.log, ipmi_sim.pid (made when missing)
#   --lan-port PORT      RMCP+ port on 127.0.0.1
#   --serial-port PORT   KCS port on 127.0.0.1 for QEMU's ipmi-bmc-extern (default: none)
#   --build DIR          where the plugin and corvane-bmc-sdrs were built (default: ./build)
#   --sel-size N         SEL records (default 1000)
#   --user NAME          the IPMI user (default admin); its password is IPMI_PASSWORD
#   --system-guid GUID   the server's GUID (8-4-4-4-12), the LAN GUID and the entries' identity
#   --serial TEXT        the server's serial number, in the entries
#   --redfish PORT       also start corvane-redfish on 127.0.0.1:PORT (pid in redfish.pid)
#   --no-clock           leave the SEL clock at ipmi_sim's uptime
# Everything after "--" is added to the plugin's options (docs/bmc.md); its
# system=, controller= and storage= go to the Redfish service as well.
# The processes keep running; stop them by the pids in DIR/*.pid.
set -euo pipefail

die() { echo "bmc-setup: $*" >&2; exit 1; }

dir="" lan_port="" serial_port="" build="build" sel_size=1000 user=admin guid="" serial="" redfish="" clock=1
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --lan-port) lan_port=$2; shift 2 ;;
    --serial-port) serial_port=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --sel-size) sel_size=$2; shift 2 ;;
    --user) user=$2; shift 2 ;;
    --system-guid) guid=$2; shift 2 ;;
    --serial) serial=$2; shift 2 ;;
    --redfish) redfish=$2; shift 2 ;;
    --no-clock) clock=0; shift ;;
    --) shift; extra=("$@"); break ;;
    *) die "unknown argument $1 (see the head of $0)" ;;
  esac
done
[ -n "$dir" ] || die "give --dir DIR"
[[ "$lan_port" =~ ^[0-9]+$ ]] || die "give --lan-port PORT"
[ -z "$serial_port" ] || [[ "$serial_port" =~ ^[0-9]+$ ]] || die "--serial-port takes a port number"
[ -z "$redfish" ] || [[ "$redfish" =~ ^[0-9]+$ ]] || die "--redfish takes a port number"
[[ "$sel_size" =~ ^[0-9]+$ ]] || die "--sel-size takes a count"
[ -n "${IPMI_PASSWORD:-}" ] || die "set IPMI_PASSWORD to the IPMI user's password"
case "$IPMI_PASSWORD$user" in *'"'*) die "the user name and password cannot hold a double quote (ipmi_sim's config quotes them)" ;; esac
if [ -z "$guid" ]; then guid=$(cat /proc/sys/kernel/random/uuid); fi
[[ "$guid" =~ ^[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}$ ]] || die "--system-guid takes 8-4-4-4-12 hex digits"

mkdir -p "$dir/state"
dir=$(cd "$dir" && pwd)
if [ -f "$dir/ipmi_sim.pid" ] && kill -0 "$(cat "$dir/ipmi_sim.pid")" 2>/dev/null; then
  die "a BMC of $dir runs already: ipmi_sim pid $(cat "$dir/ipmi_sim.pid")"
fi
build=$(cd "$build" && pwd) || die "no build directory $build"
plugin="$build/bmc-receiver/ipmi-sim/corvane-bmc-receiver.so"
sdrs="$build/bmc-receiver/ipmi-sim/corvane-bmc-sdrs"
[ -f "$plugin" ] || die "no plugin $plugin (cmake --build $build --target BmcReceiverPlugin)"
[ -x "$sdrs" ] || die "no $sdrs (cmake --build $build --target BmcSensorRecords)"
command -v ipmi_sim >/dev/null || die "ipmi_sim is not installed (Debian: openipmi)"
command -v ipmitool >/dev/null || die "ipmitool is not installed"

# A blank or backslash in a path is escaped for the plugin's option string;
# ipmi_sim's quotes around that string cannot hold a quote.
esc() { local s=${1//\\/\\\\}; printf '%s' "${s// /\\ }"; }
log="$dir/events.jsonl"
options="log=$(esc "$log") sel-log=$(esc "$dir/sel.jsonl") system-guid=$guid"
[ -z "$serial" ] || options+=" serial=$(esc "$serial")"
for word in "${extra[@]}"; do options+=" $word"; done
case "$options$dir" in *'"'*) die "no double quote in paths or plugin options (ipmi_sim's config quotes them)" ;; esac

# The config holds the password: readable by its owner only.
umask 077
{
  echo 'name "bmc"'
  echo 'set_working_mc 0x20'
  echo '  startlan 1'
  echo "    addr 127.0.0.1 $lan_port"
  echo '    priv_limit admin'
  for who in callback user operator admin; do echo "    allowed_auths_$who none md2 md5 straight"; done
  echo "    guid ${guid//-/}"
  echo '  endlan'
  [ -z "$serial_port" ] || echo "  serial kcs 127.0.0.1 $serial_port codec VM"
  echo "  loadlib \"$plugin\" \"$options\""
  echo "  user 2 true \"$user\" \"$IPMI_PASSWORD\" admin 10 none md2 md5 straight"
} > "$dir/lan.conf"
# The SDRs are the set-up's, loaded anew at each start (no persist_sdr, so
# a restart does not add them twice).
{
  echo 'mc_setbmc 0x20'
  echo 'mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02'
  echo "sel_enable 0x20 $sel_size 0x0a"
  "$sdrs" 0x20
  echo 'mc_enable 0x20'
} > "$dir/commands"
umask 022

ipmi_sim -c "$dir/lan.conf" -f "$dir/commands" -n -s "$dir/state" < /dev/null >> "$dir/ipmi_sim.log" 2>&1 &
sim=$!
ipmi=(ipmitool -I lanplus -H 127.0.0.1 -p "$lan_port" -C 3 -U "$user" -E)
for _ in $(seq 100); do
  if ! kill -0 "$sim" 2>/dev/null; then
    echo "bmc-setup: ipmi_sim ended at start:" >&2
    tail -n 20 "$dir/ipmi_sim.log" >&2
    exit 1
  fi
  if "${ipmi[@]}" -N 1 -R 1 mc info > /dev/null 2>&1; then break; fi
  sleep 0.1
done
echo "$sim" > "$dir/ipmi_sim.pid"
"${ipmi[@]}" -N 1 -R 1 mc info > /dev/null 2>&1 || die "ipmi_sim (pid $sim) does not answer on 127.0.0.1:$lan_port"
if [ "$clock" = 1 ]; then "${ipmi[@]}" -N 10 -R 1 sel time set now > /dev/null || die "cannot set the SEL clock"; fi
echo "bmc-setup: ipmi_sim pid $sim on 127.0.0.1:$lan_port, log $log"

if [ -n "$redfish" ]; then
  service="$build/bmc-receiver/redfish/corvane-redfish"
  if [ ! -x "$service" ]; then
    echo "bmc-setup: $service not built: no Redfish service" >&2
    exit 0
  fi
  # The entries' links point where the plugin's options say: the service
  # serves the same paths (its defaults are the plugin's).
  links=()
  for word in "${extra[@]}"; do
    case "$word" in
      system=*) links+=(--system "${word#system=}") ;;
      storage=*) links+=(--storage "${word#storage=}") ;;
      # The plugin reads 0x.. as hex and 0.. as octal, as the shell does.
      controller=*) links+=(--controller "$(( ${word#controller=} ))") || die "bad plugin option $word" ;;
    esac
  done
  "$service" --listen "127.0.0.1:$redfish" --log "$log" --sel-log "$dir/sel.jsonl" \
    --registry-dir "$(cd "$(dirname "$0")" && pwd)/registry" "${links[@]}" < /dev/null >> "$dir/redfish.log" 2>&1 &
  echo $! > "$dir/redfish.pid"
  echo "bmc-setup: corvane-redfish pid $! on 127.0.0.1:$redfish"
fi
