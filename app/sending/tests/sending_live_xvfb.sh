#!/usr/bin/env bash
# The sending interface on a real X display (Xvfb) with a private session bus: pastes through
# the X clipboard into the tray and sends to two live engines.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb sha256sum"
. "$here/../../tests/private_session.sh"
fail() {
  echo "FAILED: $*"
  echo "--- program:"; cat "$WORK/program.log" 2>/dev/null
  exit 1
}
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

start_xvfb 1024x768x24 || fail "Xvfb did not start"
unset WAYLAND_DISPLAY QT_QUICK_BACKEND

QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
  "$app" --gtest_filter='SendingLive.OnARealDisplay' >"$WORK/program.log" 2>&1 ||
  fail "the test program failed"
grep -q "OK \] SendingLive.OnARealDisplay" "$WORK/program.log" || fail "the live test did not pass (skipped?)"
echo "1 passed, 0 failed"
