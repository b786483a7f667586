#!/usr/bin/env bash
# The tray on a real X display (Xvfb) with a private session bus: with a tray host the item
# registers and carries the icon and its label; Activate opens the popover beside the position
# it gives and one after the close guard closes it (that a second click within the guard leaves
# it open is the controller's test, on its own clock: when the application gets to a click here
# depends on how busy the machine is); a click elsewhere closes it; a right click opens it as a
# left click does. Without a tray host the
# application runs on without an item and never shows the popover, until a tray host comes.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb xwininfo gdbus"
. "$here/../../tests/private_session.sh"
log="$WORK/app.log"
fail() {
  echo "FAILED: $*"
  echo "--- windows:"; xwininfo -root -children 2>/dev/null | grep '"'
  echo "--- application output:"; cat "$log" 2>/dev/null
  kill -0 "${pid:-0}" 2>/dev/null || echo "(the application is not running)"
  exit 1
}
start_xvfb 1280x800x24 || { cat "$WORK/xvfb.log"; fail "Xvfb did not start"; }

start_tray_host
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  exec 4>&- 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

use_private_settings '{"tidewick.device.alias": "Tray Desk", "tidewick.device.discoveryIntroduced": true}'

# The popover's window id when it is mapped.
popover() {
  xwininfo -root -children 2>/dev/null | grep -F '"Tidewick Tray' | awk '{print $1}' | while read -r id; do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
  done
}
shown() { [ -n "$(popover)" ]; }
hidden() { [ -z "$(popover)" ]; }
call() {  # call <method> <x> <y>
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
    --method "org.kde.StatusNotifierItem.$1" "$2" "$3" >/dev/null
}
property() {
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}

"$app" --autostart >"$log" 2>&1 &
pid=$!
wait_for 60 test -s "$WORK/tray.items" || fail "no tray item registered with the tray host"
item="$(head -n1 "$WORK/tray.items")"
case "$item" in org.kde.StatusNotifierItem-*) ;; *) fail "unexpected item name $item" ;; esac
property ToolTip | grep -q "'Tidewick'" || fail "the item's label: $(property ToolTip)"
property ItemIsMenu | grep -q false || fail "the item says it is a menu"
# The icon comes in several sizes; the 18-pixel one has 18*18*4 bytes.
pixmaps="$(property IconPixmap)"
echo "$pixmaps" | grep -q "(18, 18, " || fail "no 18-pixel icon: ${pixmaps:0:200}"
hidden || fail "the popover showed before any click"

# A click at (640, 12) opens the popover under the position, centred.
call Activate 640 12
wait_for 30 shown || fail "Activate did not open the popover"
geometry="$(xwininfo -id "$(popover)")"
x="$(echo "$geometry" | awk '/Absolute upper-left X/ {print $4}')"
y="$(echo "$geometry" | awk '/Absolute upper-left Y/ {print $4}')"
width="$(echo "$geometry" | awk '/Width:/ {print $2}')"
[ "$width" = 300 ] || fail "the popover is $width wide"
[ "$x" = 490 ] && [ "$y" = 16 ] || fail "the popover is at $x,$y, not beside the click"
# A click after the guard (at least 0.5 s after the popover showed) closes it.
sleep 0.5
shown || fail "the popover closed by itself"
call Activate 640 12
wait_for 30 hidden || fail "a click after the guard did not close the popover"

# A right click opens it too; a click elsewhere (the focus moves away) closes it.
sleep 0.6
call ContextMenu 1200 790
wait_for 30 shown || fail "ContextMenu did not open the popover"
geometry="$(xwininfo -id "$(popover)")"
y="$(echo "$geometry" | awk '/Absolute upper-left Y/ {print $4}')"
height="$(echo "$geometry" | awk '/Height:/ {print $2}')"
[ $((y + height)) -le 786 ] || fail "a click at the bottom put the popover at $y (height $height)"
sleep 0.8
"$python" "$here/data/focus_elsewhere.py" || fail "could not move the focus"
wait_for 30 hidden || fail "a click elsewhere did not close the popover"
kill -0 "$pid" || fail "the application ended"
kill "$pid"; wait "$pid" 2>/dev/null; pid=""

# No tray host: the watcher goes away; a new start runs without an item.
exec 4>&-
for _ in $(seq 1 50); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q false && break
  sleep 0.1
done
: >"$WORK/tray.items"
"$app" --autostart >"$log" 2>&1 &
pid=$!
wait_for 60 grep -q "shows no tray items" "$log" || fail "no word about the missing tray"
sleep 1
kill -0 "$pid" || fail "without a tray the application ended"
shown && fail "without a tray the popover showed"

# The tray comes after the application, as a panel may at log-in: the item registers with it
# then, and a click on it opens the popover.
start_tray_host
wait_for 60 test -s "$WORK/tray.items" || fail "the item did not register with a tray that came later"
item="$(head -n1 "$WORK/tray.items")"
call Activate 640 12
wait_for 30 shown || fail "a click on the item of the later tray did not open the popover"
echo "1 passed, 0 failed"
