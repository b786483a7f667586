#!/usr/bin/env bash
# The application on a real X display (Xvfb) with a private session bus and a tray host: started
# as a login item with the tray-only preference it maps no main window and registers its tray
# item; later starts hand their links to it and end (exit 0); the history link opens the history
# window, a send link to a missing file shows "Nothing to send"; closing every window leaves it
# running, `--send` opens the file chooser, a plain start brings the main window back, and Ctrl+Q
# (File > Quit Tidewick) in it ends the application; a first start with `--send` opens the file
# chooser too.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb xwininfo"
. "$here/private_session.sh"
log="$WORK/app.log"
fail() {
  echo "FAILED: $*"
  echo "--- windows:"; xwininfo -root -children 2>/dev/null | grep '"' 
  echo "--- application output:"; cat "$log" 2>/dev/null
  exit 1
}

start_xvfb 1280x800x24 || { cat "$WORK/xvfb.log"; fail "Xvfb did not start"; }

# The tray host: records each item that registers.
start_tray_host

cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  exec 4>&-
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

use_private_settings '{"tidewick.device.alias": "Xvfb Desk", "tidewick.device.discoveryIntroduced": true}'

# The application's viewable top-level windows (Qt's own helper windows carry no class) whose
# title starts with the given text: their ids.
viewable() {
  xwininfo -root -children 2>/dev/null | grep -E "^ *0x[0-9a-f]+ \"$1" | grep -F '("tidewick-app"' |
    awk '{print $1}' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
  done
}
window_shown() { [ -n "$(viewable "$1")" ]; }
forward() {
  "$app" "$@" >>"$WORK/forward.log" 2>&1
}

"$app" --autostart >"$log" 2>&1 &
pid=$!
wait_for 60 test -s "$WORK/tray.items" || fail "no tray item registered with the tray host"
wait_for 60 test -S "$WORK/runtime/tidewick/app.socket" || fail "no single-instance socket"
[ "$(stat -c %a "$WORK/runtime/tidewick")" = 700 ] || fail "runtime folder not 0700"
[ "$(stat -c %a "$WORK/runtime/tidewick/app.socket")" = 600 ] || fail "socket not 0600"

# A second start hands its link over and ends; once it has, the first is in its event loop with
# the main window attached, and that window has never been mapped.
forward 'tidewick://history' || fail "the forwarding start did not end with 0"
window_shown "Tidewick" && fail "a login-item start with the tray-only preference mapped the main window"
wait_for 30 window_shown "Transfer History" || fail "tidewick://history did not open the history window"
kill -0 "$pid" || fail "the application ended"

forward 'tidewick://send?path=/nonexistent' || fail "the forwarding start did not end with 0"
wait_for 30 window_shown "Nothing to send" || fail "no \"Nothing to send\" alert"
grep -q "alert: Nothing to send: The link points to files that don't exist on this computer." "$log" \
  || fail "the alert's message"

# Closing every window (as a window manager's close button does) leaves the application running.
# The alert is modal: it goes first.
"$python" "$here/data/x_windows.py" close $(viewable "Nothing to send")
alert_gone() { ! window_shown "Nothing to send"; }
wait_for 30 alert_gone || fail "the alert did not close"
"$python" "$here/data/x_windows.py" close $(viewable "Transfer History")
nothing_shown() { ! window_shown "Transfer History" && ! window_shown "Nothing to send"; }
wait_for 30 nothing_shown || fail "the windows did not close"
sleep 1
kill -0 "$pid" || fail "closing every window ended the application"

# The launcher's "Send with Tidewick" with no files: the running copy asks which files to send.
chooser="Choose files or folders to send"
forward --send || fail "the forwarding --send start did not end with 0"
wait_for 30 window_shown "$chooser" || fail "--send did not open the file chooser"
"$python" "$here/data/x_windows.py" close $(viewable "$chooser")
chooser_gone() { ! window_shown "$chooser"; }
wait_for 30 chooser_gone || fail "the file chooser did not close"

# Starting it again with nothing to hand over brings the main window.
forward || fail "the plain start did not end with 0"
wait_for 30 window_shown "Tidewick" || fail "a plain start did not bring the main window"
"$python" "$here/data/x_windows.py" close $(viewable "Tidewick")
main_gone() { ! window_shown "Tidewick"; }
wait_for 30 main_gone || fail "the main window did not close"
sleep 1
kill -0 "$pid" || fail "closing the main window ended the application"

# File > Quit Tidewick's shortcut in the main window ends the application, with status 0.
forward || fail "the plain start did not end with 0"
wait_for 30 window_shown "Tidewick" || fail "a plain start did not bring the main window"
"$python" "$here/data/x_windows.py" control-key $(viewable "Tidewick") q
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_for 30 ended || fail "Ctrl+Q did not end the application"
wait "$pid"
status=$?
pid=""
[ "$status" = 0 ] || fail "the application ended with status $status after Ctrl+Q"
grep -q "no receivers" "$log" && fail "Qt.quit() found no receiver"
# Nothing of the windows is read once it is gone: no QML warning while the application ends.
grep -E '\.qml:[0-9]+(:[0-9]+)?: ' "$log" && fail "quitting printed QML warnings"

# A first start with --send asks for the files once it has started.
"$app" --send >"$log" 2>&1 &
pid=$!
wait_for 60 window_shown "$chooser" || fail "a first start with --send did not open the file chooser"
echo "1 passed, 0 failed"
