# Sourced by the application's test scripts, with the program's path as the script's first
# argument (the script's own arguments after it reach the inside run too) and the tools the
# script needs after it in TOOLS: checks the tools, then runs the script again inside a network
# namespace of its own (the engine's discovery never reaches the machine's networks) and a
# private session bus, with WORK naming a private scratch folder that is removed afterwards. Inside, it sets `app` and brings the loopback interface up.
python=/usr/bin/python3
for tool in dbus-run-session "$python" $TOOLS; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/packages.txt)"; exit 1; }
done
"$python" -c 'import dbus, gi' 2>/dev/null || { echo "missing python3-dbus or python3-gi"; exit 1; }
if ! unshare -n true 2>/dev/null; then
  echo "skipped: needs a network namespace (unshare -n)"; exit 0
fi
if [ "${1:-}" != "--inside" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  chmod 700 "$work"
  # A runtime folder of its own: services the bus starts (the accessibility bus among them)
  # put their sockets there, never beside another test's of the same display number.
  mkdir -m 700 "$work/xdg-runtime"
  unshare -n env WORK="$work" XDG_RUNTIME_DIR="$work/xdg-runtime" dbus-run-session -- bash "$0" --inside "$@"
  exit $?
fi
app="$2"
ip link set lo up
# A private X display of the given screen (e.g. 1024x768x24): DISPLAY names it, `xvfb` holds
# its process; fails when it does not come up (its log is in $WORK/xvfb.log). It never resets
# when its last client leaves: a program started again in that moment could not connect.
start_xvfb() {
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "$1" 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  xvfb=$!
  for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  [ -s "$WORK/display" ] || return 1
  export DISPLAY=":$(cat "$WORK/display")"
}
# wait_for SECONDS COMMAND...: runs the command every tenth of a second until it succeeds;
# fails when it has not within the time.
wait_for() {
  local limit=$(($1 * 10)); shift
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# find_window SECONDS PID NAME: prints the first visible window of that process with that name,
# looking again each tenth of a second; fails when none shows within the time. A search that
# meets a window being destroyed ends with an X error, so each failed search is only a "not yet".
find_window() {
  local limit=$(($1 * 10)) found
  for _ in $(seq 1 "$limit"); do
    found="$(xdotool search --onlyvisible --pid "$2" --name "$3" 2>/dev/null | head -1)"
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}
# use_private_settings [SETTINGS_JSON]: the application's settings, data and runtime folders
# under WORK (the settings file written when given), on the xcb platform without leak checks
# (the application runs until it is killed).
use_private_settings() {
  mkdir -p "$WORK/config/Tidewick" "$WORK/data" "$WORK/runtime"
  chmod 700 "$WORK/runtime"
  [ -n "${1:-}" ] && printf '%s' "$1" >"$WORK/config/Tidewick/app.tidewick.Tidewick.json"
  export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_RUNTIME_DIR="$WORK/runtime"
  export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb
  unset QT_QUICK_BACKEND WAYLAND_DISPLAY
}
# start_tray_host: a tray host on the session bus that records each item registering in
# $WORK/tray.items; it runs while file descriptor 4 (its input) stays open, and `tray` holds
# its process.
start_tray_host() {
  [ -p "$WORK/tray.in" ] || mkfifo "$WORK/tray.in"
  "$python" "$(dirname "${BASH_SOURCE[0]}")/data/fake_tray_host.py" "$WORK/tray.items" \
    <"$WORK/tray.in" >"$WORK/tray.out" &
  tray=$!
  exec 4>"$WORK/tray.in"
  wait_for 10 grep -qs ready "$WORK/tray.out"
}
# Runs the one GoogleTest `$1` of the program on a private X display (1024x768) through Qt's xcb
# platform, and says "1 passed, 0 failed" when it passed (not skipped); exits 1 otherwise.
run_test_on_xvfb() {
  local name=$1
  xvfb_fail() {
    echo "FAILED: $*"
    echo "--- program:"; cat "$WORK/program.log" 2>/dev/null
    exit 1
  }
  trap '[ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null' EXIT
  start_xvfb 1024x768x24 || xvfb_fail "Xvfb did not start"
  unset WAYLAND_DISPLAY QT_QUICK_BACKEND
  QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
    "$app" --gtest_filter="$name" >"$WORK/program.log" 2>&1 || xvfb_fail "the test program failed"
  grep -q "OK \] $name" "$WORK/program.log" || xvfb_fail "$name did not pass (skipped?)"
  echo "1 passed, 0 failed"
}
