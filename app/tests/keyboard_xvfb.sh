#!/usr/bin/env bash
# Every window and panel from the keyboard alone, as a screen reader sees it: the running
# application on a private X display with its accessibility bus, each window opened, walked with
# Tab and closed with Escape or Ctrl+W; a switch toggled with Space; the request panel put away
# with Escape while its request keeps waiting; the Quick Share panels with an offer from the
# Python phone (avahi-daemon on a veth pair inside the namespace, on a private system bus) and
# the Bluetooth panel over the BlueZ stand-in on that bus; the tray popover through a tray host;
# the board's transfer cards from sends to the receiving engine that E2E_RECEIVER names (two of
# them on loopback); the share program beside the application. The steps are in
# tests/e2e/desktop/keyboard_walk.py.
# Usage: E2E_RECEIVER=PATH keyboard_xvfb.sh TIDEWICK_APP [OUTPUT_DIR]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb xwininfo xdotool ip avahi-daemon avahi-browse gdbus"
. "$here/private_session.sh"
. "$here/accessibility_bus.sh"
"$python" -c 'import pyatspi' 2>/dev/null || { echo "missing python3-pyatspi"; exit 1; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "missing at-spi2-core"; exit 1; }
# Inside the namespace, once: a veth pair whose two ends both stay in it, and the rest of this
# script again under avahi-daemon serving one end, with a private system bus (the application's
# announcements never reach the machine's own daemon).
if [ -z "${KEYBOARD_AVAHI:-}" ]; then
  ip link add kw0 type veth peer name kw1 && ip addr add 10.214.0.1/24 dev kw0 &&
    ip addr add 10.214.0.2/24 dev kw1 && ip link set kw0 up multicast on &&
    ip link set kw1 up multicast on || { echo "FAILED: no veth pair in the namespace"; exit 1; }
  KEYBOARD_AVAHI=1 sh "$here/../../kit/quickshare/tests/avahi_namespace.sh" --here kw0 bash "$0" "$@"
  status=$?
  [ $status = 77 ] && { echo "FAILED: avahi-daemon did not start in the namespace"; exit 1; }
  exit $status
fi
out="${3:-$WORK/out}"
mkdir -p "$out"

start_xvfb 1280x900x24 || { cat "$WORK/xvfb.log"; echo "FAILED: Xvfb did not start"; exit 1; }
start_accessibility_bus "$WORK/atspi.log" || { cat "$WORK/atspi.log"; echo "FAILED: no accessibility bus"; exit 1; }
# The BlueZ stand-in on the private system bus: a radio that is on, with paired devices.
"$python" "$here/../bluetooth/tests/fake_bluez.py" >"$WORK/bluez.log" 2>&1 &
bluez=$!
trap 'kill $bluez $launcher $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
for _ in $(seq 1 100); do
  dbus-send --system --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.bluez 2>/dev/null | grep -q true && break
  sleep 0.1
done
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND WAYLAND_DISPLAY
TIDEWICK_APP="$app" OUTPUT_DIR="$out" "$python" "$here/../../tests/e2e/desktop/keyboard_walk.py"
status=$?
[ $status = 0 ] || { echo "--- application output:"; tail -n 80 "$out/app.log"; }
exit $status
