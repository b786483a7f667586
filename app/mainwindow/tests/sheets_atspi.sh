#!/usr/bin/env bash
# The main window's sheets on a real X display (Xvfb) with a private session bus and its
# accessibility bus, driven through the accessibility tree (data/sheets_walk.py): the network
# troubleshooter from Help, from the radar and from the footer's warning (another program holds
# the receiving port), and the device guide's browser link.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb xwininfo dbus-send /usr/libexec/at-spi-bus-launcher"
. "$here/../../tests/private_session.sh"
log="$WORK/app.log"
fail() {
  echo "FAILED: $*"
  echo "--- walk:"; cat "$WORK/walk.log" 2>/dev/null
  echo "--- tree:"; cat "$WORK/tree.txt" 2>/dev/null
  echo "--- application output:"; cat "$log" 2>/dev/null
  exit 1
}
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null
  [ -n "${launcher:-}" ] && kill "$launcher" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

start_xvfb 1280x800x24 || fail "Xvfb did not start"
. "$here/../../tests/accessibility_bus.sh"
start_accessibility_bus "$WORK/launcher.log" || fail "no accessibility bus"

use_private_settings '{"tidewick.device.alias": "Sheet Desk", "tidewick.device.discoveryIntroduced": true, "tidewick.onboarding.completed": true}'
mkdir -p "$WORK/home"
export HOME="$WORK/home" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# Another program on the receiving port: the footer warns that this computer can't receive.
"$python" -c '
import socket, sys, time
s = socket.socket()
s.bind(("0.0.0.0", 53317))
s.listen()
print("ready", flush=True)
time.sleep(3600)' >"$WORK/holder.out" 2>&1 &
holder=$!
for _ in $(seq 1 50); do grep -q ready "$WORK/holder.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$WORK/holder.out" || fail "the port holder did not start: $(cat "$WORK/holder.out")"

"$app" >"$log" 2>&1 &
pid=$!
SOURCE="$(cd "$here/../../.." && pwd)" WORK="$WORK" timeout 600 "$python" "$here/data/sheets_walk.py" \
  >"$WORK/walk.log" 2>&1 || fail "the walk failed"
kill -0 "$pid" || fail "the application ended"
cat "$WORK/walk.log"
echo "1 passed, 0 failed"
