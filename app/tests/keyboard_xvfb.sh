#!/usr/bin/env bash
# Every window and panel from the keyboard alone, as a screen reader sees it: the running
# application on a private X display with its accessibility bus, each window opened, walked with
# Tab and closed with Escape or Ctrl+W; a switch toggled with Space; the request panel put away
# with Escape while its request keeps waiting. The steps are in tests/e2e/desktop/keyboard_walk.py.
# Usage: keyboard_xvfb.sh TIDEWICK_APP [OUTPUT_DIR]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb xwininfo xdotool"
. "$here/private_session.sh"
. "$here/accessibility_bus.sh"
"$python" -c 'import pyatspi' 2>/dev/null || { echo "missing python3-pyatspi"; exit 1; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "missing at-spi2-core"; exit 1; }
out="${3:-$WORK/out}"
mkdir -p "$out"

start_xvfb 1280x900x24 || { cat "$WORK/xvfb.log"; echo "FAILED: Xvfb did not start"; exit 1; }
start_accessibility_bus "$WORK/atspi.log" || { cat "$WORK/atspi.log"; echo "FAILED: no accessibility bus"; exit 1; }
trap 'kill $launcher $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND WAYLAND_DISPLAY
TIDEWICK_APP="$app" OUTPUT_DIR="$out" "$python" "$here/../../tests/e2e/desktop/keyboard_walk.py"
status=$?
[ $status = 0 ] || { echo "--- application output:"; tail -n 80 "$out/app.log"; }
exit $status
