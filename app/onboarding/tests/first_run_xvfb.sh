#!/usr/bin/env bash
# The first run on a real X display (Xvfb) with a private session bus, driven through the
# accessibility tree as a screen-reader user would: under a fresh settings folder the main window
# shows the walk-through in place of its board (no other window) and nothing listens on the
# network. Typing a name, rolling the dice, choosing a folder (through the desktop portal,
# recorded here) and continuing store the values; nothing listens until the permissions step is
# left, then the engine's info route reports the name given. Ctrl+Q quits from the walk-through;
# closed early, it comes back on the next start. The guide's "Share via Link…" brings the link
# sheet over it. "Start Using Tidewick" puts the board in its place, and a new start goes
# straight to the board.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb xwininfo ss curl"
. "$here/../../tests/private_session.sh"
log="$WORK/app.log"
walk() { echo "walk: $*" >>"$WORK/steps.log"; timeout 120 /usr/bin/python3 "$here/first_run_walk.py" "$@"; }
fail() {
  echo "FAILED: $*"
  echo "--- windows:"; xwininfo -root -children 2>/dev/null | grep '"'
  echo "--- steps:"; cat "$WORK/steps.log" 2>/dev/null
  echo "--- settings:"; settings
  echo "--- application output:"; cat "$log" 2>/dev/null
  exit 1
}
start_xvfb 1280x800x24 || { cat "$WORK/xvfb.log"; fail "Xvfb did not start"; }
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  [ -n "${portal:-}" ] && kill "$portal" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

use_private_settings
mkdir -p "$WORK/home/Incoming"
export HOME="$WORK/home"
export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0

viewable() {
  xwininfo -root -children 2>/dev/null | grep -E "^ *0x[0-9a-f]+ \"$1\"" | grep -F '("tidewick-app"' |
    awk '{print $1}' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
  done
}
window_shown() { [ -n "$(viewable "$1")" ]; }
window_gone() { ! window_shown "$1"; }
# Any TCP listener: the private network namespace has nothing else.
listening() { ss -ltnH 2>/dev/null | grep -q .; }
settings() { cat "$WORK/config/Tidewick/app.tidewick.Tidewick.json" 2>/dev/null; }
setting() {  # setting <key>: its JSON value
  /usr/bin/python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])).get(sys.argv[2])))' \
    "$WORK/config/Tidewick/app.tidewick.Tidewick.json" "$1" 2>/dev/null
}
has_setting() { [ "$(setting "$1")" = "$2" ]; }

# The desktop portal's folder chooser: it answers with ~/Incoming and records each request.
/usr/bin/python3 "$here/first_run_walk.py" portal "$WORK/portal.log" "file://$WORK/home/Incoming" >"$WORK/portal.out" 2>&1 &
portal=$!
wait_for 20 grep -q ready "$WORK/portal.out" || fail "the portal stand-in did not start: $(cat "$WORK/portal.out")"

# The walk-through: in the main window, the only window, without the board.
walkthrough_shown() { window_shown "Tidewick" && walk shown "Welcome to Tidewick" >/dev/null; }
"$app" >"$log" 2>&1 &
pid=$!
wait_for 60 walkthrough_shown || fail "no walk-through in the main window on the first run"
walk missing "Search Again" || fail "the board's toolbar shows during the walk-through"
[ "$(xwininfo -root -children 2>/dev/null | grep -F '("tidewick-app"' | awk '{print $1}' |
     while read -r id; do xwininfo -id "$id" | grep -q IsViewable && echo "$id"; done | wc -l)" = 1 ] ||
  fail "the walk-through opened a window of its own"
listening && fail "something listens before the walk-through's permissions step"
has_setting tidewick.onboarding.completed false || fail "the completion key is not false"
# Ctrl+Q quits from the walk-through as it does from the board.
ended() { ! kill -0 "$pid" 2>/dev/null; }
"$python" "$here/../../tests/data/x_windows.py" control-key $(viewable "Tidewick") q
wait_for 30 ended || fail "Ctrl+Q did not end the application from the walk-through"
wait "$pid"
status=$?
pid=
[ "$status" = 0 ] || fail "the application ended with status $status after Ctrl+Q"

# Quitting during the walk-through starts it again.
"$app" >"$log" 2>&1 &
pid=$!
wait_for 60 walkthrough_shown || fail "no walk-through on the second start"

# Closed early it leaves the application running, and the next start brings it back.
"$python" "$here/../../tests/data/x_windows.py" close $(viewable "Tidewick")
wait_for 30 window_gone "Tidewick" || fail "the main window did not close"
kill -0 "$pid" || fail "closing the walk-through ended the application"
"$app" >>"$WORK/forward.log" 2>&1 || fail "the next start did not hand over and end"
wait_for 60 walkthrough_shown || fail "the next start brought no walk-through back"

# The name: typed (each edit is saved once cleaned), then rolled.
walk text Name >/dev/null || fail "the name field is not reachable"
walk settext Name "Porch Laptop" || fail "could not type"
wait_for 20 has_setting tidewick.device.alias '"Porch Laptop"' || fail "the typed name was not stored"
walk press "Random Name" || fail "no dice"
wait_for 20 bash -c "! grep -q 'Porch Laptop' '$WORK/config/Tidewick/app.tidewick.Tidewick.json'" ||
  fail "the dice did not change the name"
rolled="$(walk text Name)"
[ "$(setting tidewick.device.alias)" = "\"$rolled\"" ] || fail "the field shows '$rolled', the setting $(setting tidewick.device.alias)"

# The folder, chosen in the desktop's chooser.
walk press Continue || fail "no Continue on the name step"
walk press "Choose…" || fail "no Choose… on the folder step"
wait_for 20 grep -q "Choose where received files are saved.|directory=True" "$WORK/portal.log" ||
  fail "the portal was not asked for a folder: $(cat "$WORK/portal.log" 2>/dev/null)"
walk shown "Save to Incoming" ||
  fail "the folder card does not show the chosen folder"
settings | grep -q "saveFolder.*$WORK/home/Incoming" || fail "the folder was not stored"

# The permissions: still silent on the network until the step is left.
walk press Continue || fail "no Continue on the folder step"
walk shown "In the Background. Tidewick keeps receiving in the background when its window is closed. Open Tidewick again from your applications to bring its window back." ||
  fail "the walk-through does not say where Tidewick goes without a tray"
sleep 1
listening && fail "something listens on the permissions step"
walk press Continue || fail "no Continue on the permissions step"
wait_for 60 listening || fail "the engine does not listen after the permissions step"
has_setting tidewick.device.discoveryIntroduced true || fail "discovery was not recorded"
port="$(ss -ltnH | awk '{print $4}' | sed 's/.*://' | head -1)"
info=""
for _ in $(seq 1 50); do
  info="$(curl -sk --max-time 5 "https://127.0.0.1:$port/api/localsend/v2/info" ||
          curl -s --max-time 5 "http://127.0.0.1:$port/api/localsend/v2/info")" && [ -n "$info" ] && break
  sleep 0.2
done
/usr/bin/python3 -c 'import json,sys; sys.exit(json.loads(sys.argv[1])["alias"] != sys.argv[2])' \
  "$info" "$rolled" || fail "the info route reports '$info', not the name '$rolled'"

# The last step: the guide's browser link brings the share-link sheet over the walk-through.
walk press "Share via Link…" || fail "no Share via Link… in the walk-through's guide"
walk shown "Share via Link" || fail "no share-link sheet"
walk press Done || fail "no Done on the share-link sheet"
# Start Using Tidewick puts the board in the walk-through's place.
walk press "Start Using Tidewick" || fail "no Start Using Tidewick"
walk shown "Search Again" >/dev/null || fail "no board after the walk-through"
walk missing "Welcome to Tidewick" || fail "the walk-through stayed"
has_setting tidewick.onboarding.completed true || fail "the walk-through is not recorded as done"
kill "$pid"; wait "$pid" 2>/dev/null; pid=

# Done: straight to the main window, and the engine listens.
"$app" >"$log" 2>&1 &
pid=$!
wait_for 60 window_shown "Tidewick" || fail "no main window once the walk-through was done"
walk shown "Search Again" >/dev/null || fail "no board once the walk-through was done"
walk missing "Welcome to Tidewick" || fail "the walk-through showed again"
wait_for 60 listening || fail "the engine does not listen"
echo "first run: name, dice, folder, permissions, engine, then the main window"
