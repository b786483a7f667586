#!/usr/bin/env bash
# The application whose main window cannot be created ends with status 1 and says why: on
# standard error, and in a desktop notification where a notification service runs (a fake one on
# a private session bus here). The window is broken the way a missing QML module breaks it: the
# Qt Quick Controls style asked for (a module of its own) is not installed.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="dbus-send"
. "$here/private_session.sh"
fail() {
  echo "FAILED: $*"
  echo "--- standard error:"; cat "$WORK/err" 2>/dev/null
  exit 1
}
mkdir -p "$WORK/config" "$WORK/data" "$WORK/runtime"
chmod 700 "$WORK/runtime"
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_RUNTIME_DIR="$WORK/runtime"
export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
export QT_QUICK_CONTROLS_STYLE=QtQuick.Controls.Absent
expected="tidewick-app: Tidewick can't start: Its main window could not be created. The QML module QtQuick.Controls.Absent is not installed: install the package qml6-module-qtquick-controls."

mkfifo "$WORK/notify.in"
"$python" "$here/../core/tests/data/fake_notifications.py" <"$WORK/notify.in" >"$WORK/notify.out" &
service=$!
exec 4>"$WORK/notify.in"
for _ in $(seq 1 100); do grep -q ready "$WORK/notify.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$WORK/notify.out" || fail "the notification service did not start"

timeout 120 "$app" >/dev/null 2>"$WORK/err"
status=$?
[ "$status" = 1 ] || fail "ended with status $status, not 1"
grep -qxF "$expected" "$WORK/err" || fail "standard error does not say why"
calls="$(dbus-send --session --print-reply --dest=org.freedesktop.Notifications /test test.Control.Calls)"
echo "$calls" | grep -qF "\"summary\": \"Tidewick can't start\"" || fail "no notification: $calls"
echo "$calls" | grep -qF "install the package qml6-module-qtquick-controls." \
  || fail "the notification does not name the package: $calls"

# Without a notification service (and with no display to show an alert on): standard error alone.
exec 4>&-
wait "$service"
timeout 120 "$app" >/dev/null 2>"$WORK/err"
status=$?
[ "$status" = 1 ] || fail "without a notification service: ended with status $status, not 1"
grep -qxF "$expected" "$WORK/err" || fail "without a notification service: standard error does not say why"
echo "1 passed, 0 failed"
