#!/usr/bin/env bash
# The first run on a real X display (Xvfb) with a private session bus: under a fresh settings
# folder the walk-through's window shows instead of the main window and nothing listens on the
# network yet; once the walk-through is recorded as done, a new start goes straight to the main
# window and the engine listens.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb xwininfo ss"
. "$here/../../tests/private_session.sh"
log="$WORK/app.log"
fail() {
  echo "FAILED: $*"
  echo "--- windows:"; xwininfo -root -children 2>/dev/null | grep '"'
  echo "--- application output:"; cat "$log" 2>/dev/null
  exit 1
}
start_xvfb 1280x800x24 || { cat "$WORK/xvfb.log"; fail "Xvfb did not start"; }
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

mkdir -p "$WORK/config" "$WORK/data" "$WORK/runtime" "$WORK/home"
chmod 700 "$WORK/runtime"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_RUNTIME_DIR="$WORK/runtime"
export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND WAYLAND_DISPLAY

viewable() {
  xwininfo -root -children 2>/dev/null | grep -E "^ *0x[0-9a-f]+ \"$1\"" | grep -F '("tidewick-app"' |
    awk '{print $1}' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
  done
}
wait_for() {  # wait_for <seconds> <command...>
  local limit=$(($1 * 10)); shift
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
window_shown() { [ -n "$(viewable "$1")" ]; }
# Any TCP listener: the private network namespace has nothing else.
listening() { ss -ltnH 2>/dev/null | grep -q .; }
settings() { cat "$WORK/config/Tidewick/app.tidewick.Tidewick.json" 2>/dev/null; }

"$app" >"$log" 2>&1 &
pid=$!
wait_for 60 window_shown "Welcome to Tidewick" || fail "no walk-through window on the first run"
sleep 1
window_shown "Tidewick" && fail "the main window showed during the walk-through"
listening && fail "something listens before the walk-through's permissions step"
settings | grep -q '"tidewick.onboarding.completed": *false' || fail "the completion key is not false: $(settings)"
kill "$pid"; wait "$pid" 2>/dev/null; pid=

# Quitting during the walk-through starts it again.
"$app" >"$log" 2>&1 &
pid=$!
wait_for 60 window_shown "Welcome to Tidewick" || fail "no walk-through window on the second start"
kill "$pid"; wait "$pid" 2>/dev/null; pid=

# Done (as the last step records it): straight to the main window, and the engine listens.
sed -i 's/"tidewick.onboarding.completed": *false/"tidewick.onboarding.completed": true/' \
  "$WORK/config/Tidewick/app.tidewick.Tidewick.json"
"$app" >"$log" 2>&1 &
pid=$!
wait_for 60 window_shown "Tidewick" || fail "no main window once the walk-through was done"
window_shown "Welcome to Tidewick" && fail "the walk-through showed again"
wait_for 60 listening || fail "the engine does not listen"
echo "first run: walk-through, then the main window"
