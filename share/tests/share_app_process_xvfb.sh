#!/usr/bin/env bash
# The share program with the application's own program beside it, on a virtual X display and a
# private session bus: keys typed into the sheet pick the published device; the application,
# not running yet, is started hidden ("--autostart") from its fixed place and claims the request;
# now running, it is signalled on the bus and claims the next one at once.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb xdotool gdbus"
. "$here/../../app/tests/private_session.sh"
. "$here/../../app/tests/accessibility_bus.sh"
"$python" -c 'import pyatspi' 2>/dev/null || { echo "missing python3-pyatspi"; exit 1; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "missing at-spi2-core"; exit 1; }
share="$app"
application="$(dirname "$share")/tidewick-app"
fail() { echo "FAILED: $*"; [ -n "${started:-}" ] && kill "$started" 2>/dev/null; exit 1; }
start_xvfb 1024x768x24 || fail "Xvfb did not start"
start_accessibility_bus "$WORK/atspi.log" || fail "no accessibility bus: $(cat "$WORK/atspi.log")"
trap '[ -n "${started:-}" ] && kill "$started" 2>/dev/null; kill "$launcher" "$xvfb" 2>/dev/null; wait 2>/dev/null' EXIT

export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/.local/share" XDG_CONFIG_HOME="$WORK/home/.config"
export XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME/Tidewick" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# A returning user: no first-run walk-through.
echo '{"tidewick.device.discoveryIntroduced": true}' >"$XDG_CONFIG_HOME/Tidewick/app.tidewick.Tidewick.json"
container="$XDG_DATA_HOME/TWK4D5P8QZ.app.tidewick.Tidewick"
mkdir -p "$container" && chmod 700 "$container"
now=$(date +%s)
# What the application published when it last ran.
cat >"$container/devices.json" <<JSON
{"writtenAt": $now, "devices": [{"fingerprint": "F00D", "alias": "Garden Laptop", "deviceType": "desktop",
 "isTrusted": false, "isNearby": true, "lastSeen": $now}]}
JSON
photo="$WORK/a.jpg"
head -c 100000 /dev/urandom >"$photo"

owner() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner app.tidewick.Tidewick 2>/dev/null; }
# sheet_ready PID: the sheet of that process shown and focused, its device list showing and
# taking the keys (as a screen reader sees it); then the keys typed reach the list.
sheet_ready() {
  local window
  window="$(find_window 60 "$1" 'Send with Tidewick')" || { echo "no window shown"; return 1; }
  # Every wait is bounded: a window that never takes the focus, or a bus that stops answering,
  # fails the step by name instead of running out the test's whole time.
  timeout 30 xdotool windowfocus --sync "$window" || { echo "the window took no focus"; return 1; }
  SHEET_PID="$1" PYTHONPATH="$here/../../tests/e2e/desktop" timeout 90 "$python" - <<'PY'
import os, pyatspi, atspi
pid = int(os.environ["SHEET_PID"])
def list_focused():
    for frame in atspi.frames(everyone=True):
        if frame is None or frame.get_process_id() != pid or frame.name != "Send with Tidewick":
            continue
        for node in atspi.find_all(frame, role="list", name="Devices"):
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return True
    return False
atspi.wait_until("the sheet's device list to take the keys", list_focused, timeout=60)
PY
}
pick() {
  "$share" "$@" 2>"$WORK/share.log" &
  local pid=$!
  sheet_ready "$pid" || fail "no sheet ready for the keys"
  xdotool key Down Return
  ended "$pid" || fail "the sheet did not close after the keys: $(cat "$WORK/share.log")"
  wait "$pid"
}
# ended PID: the process has ended within 60 s.
ended() {
  for _ in $(seq 1 600); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
claimed() {
  for _ in $(seq 1 300); do
    [ -z "$(ls -A "$container/Handoff/Requests" 2>/dev/null)" ] && return 0
    sleep 0.2
  done
  return 1
}

[ "$(owner)" = "(false,)" ] || fail "the application runs already"

# Alone, with no application to start: the sheet says so and stays, nothing waits in the
# container, and closing the sheet then is no success.
if [ ! -e /usr/bin/tidewick-app ]; then
  mkdir -p "$WORK/alone" && cp "$share" "$WORK/alone/"
  "$WORK/alone/tidewick-share" "$photo" 2>"$WORK/alone.log" &
  alone=$!
  sheet_ready "$alone" || fail "no sheet ready for the keys alone"
  window="$(find_window 10 "$alone" 'Send with Tidewick')" || fail "the sheet alone has no window"
  xdotool key Down Return
  for _ in $(seq 1 300); do grep -q "couldn.t be started" "$WORK/alone.log" && break; sleep 0.2; done
  grep -q "couldn.t be started" "$WORK/alone.log" || fail "no word of the failed start: $(cat "$WORK/alone.log")"
  kill -0 "$alone" 2>/dev/null || fail "the sheet closed though nothing was started"
  [ -z "$(ls -A "$container/Handoff/Requests" 2>/dev/null)" ] || fail "a request waits for nobody"
  timeout 30 xdotool windowfocus --sync "$window" || fail "the sheet alone did not take the focus"
  xdotool key Escape
  ended "$alone" || fail "the sheet alone did not close on Escape"
  wait "$alone"
  status=$?
  [ $status -ne 0 ] || fail "the sheet closed after a failed start ended with 0"
fi

pick "$photo"
status=$?
[ $status -eq 0 ] || fail "the sheet ended with $status: $(cat "$WORK/share.log")"
ls "$container/Handoff/Files/"*/a.jpg >/dev/null 2>&1 || fail "a.jpg was not staged"
for _ in $(seq 1 300); do [ "$(owner)" = "(true,)" ] && break; sleep 0.2; done
[ "$(owner)" = "(true,)" ] || fail "the application was not started"
started="$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID app.tidewick.Tidewick | sed 's/[^0-9 ]//g' | awk '{print $2}')"
[ "$(readlink "/proc/$started/exe")" = "$(readlink -f "$application")" ] || fail "not the application beside the sheet"
tr '\0' ' ' <"/proc/$started/cmdline" | grep -q -- '--autostart' || fail "not started hidden"
claimed || fail "the started application did not claim the request"

# Running: signalled, it claims the next request at once.
pick "$photo"
status=$?
[ $status -eq 0 ] || fail "the second sheet ended with $status"
claimed || fail "the running application did not claim the signalled request"
[ "$(ls "$container/Handoff/Files" | wc -l)" -eq 2 ] || fail "two staging folders expected"
echo "1 passed, 0 failed"
