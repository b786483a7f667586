#!/usr/bin/env bash
# The progress announcer on a real accessibility bus: a private session bus with the desktop's
# accessibility bus launcher (screen reader on), a listener registered with its registry as a
# screen reader registers, and the test program on a virtual X display, whose Qt accessibility
# bridge joins that bus. An announcement must reach the listener as the alert object (AT-SPI role
# 2, alert) taking the text as its name and showing.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb dbus-send /usr/libexec/at-spi-bus-launcher"
. "$here/../../tests/private_session.sh"
fail() {
  echo "FAILED: $*"
  echo "--- events:"; cat "$WORK/events" 2>/dev/null
  echo "--- program:"; cat "$WORK/program.log" 2>/dev/null
  exit 1
}
cleanup() {
  exec 4>&- 2>/dev/null
  [ -n "${launcher:-}" ] && kill "$launcher" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

start_xvfb 1024x768x24 || fail "Xvfb did not start"

. "$here/../../tests/accessibility_bus.sh"
start_accessibility_bus "$WORK/launcher.log" || fail "no accessibility bus"

mkfifo "$WORK/listener.in"
"$python" "$here/data/progress_announcer_listener.py" "$a11y" "$WORK/events" \
  <"$WORK/listener.in" >"$WORK/listener.out" 2>&1 &
exec 4>"$WORK/listener.in"
for _ in $(seq 1 100); do grep -q ready "$WORK/listener.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$WORK/listener.out" || fail "listener: $(cat "$WORK/listener.out")"

QT_QPA_PLATFORM=xcb TIDEWICK_ATSPI_CHECK=1 ASAN_OPTIONS=detect_leaks=0 \
  "$app" --gtest_filter='ProgressAnnouncerLinux.AnnouncementReachesTheAccessibilityBus' \
  >"$WORK/program.log" 2>&1 || fail "the test program failed"
grep -q "OK \] ProgressAnnouncerLinux.AnnouncementReachesTheAccessibilityBus" "$WORK/program.log" ||
  fail "the announcement was not made"
for _ in $(seq 1 50); do grep -q "Sent to Heron" "$WORK/events" 2>/dev/null && break; sleep 0.1; done
grep -q "^PropertyChange accessible-name role=2 name=Sent to Heron$" "$WORK/events" ||
  fail "no alert named with the announcement on the accessibility bus"
grep -q "^StateChanged showing role=2 name=Sent to Heron$" "$WORK/events" ||
  fail "the alert did not show on the accessibility bus"
echo "1 passed, 0 failed"
