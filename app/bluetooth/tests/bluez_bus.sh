#!/bin/bash
# The Bluetooth stack read from a BlueZ stand-in (fake_bluez.py) on a private bus that serves
# as the system bus: the radio's states, the paired devices and the controller over them.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
for tool in dbus-run-session dbus-send "$python"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/packages.txt)"; exit 1; }
done
"$python" -c 'import dbus, gi' 2>/dev/null || { echo "missing python3-dbus or python3-gi"; exit 1; }
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- bash "$0" --inside "$1"
fi
program="$2"
export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
"$python" "$here/fake_bluez.py" &
fake=$!
trap 'kill "$fake" 2>/dev/null; wait "$fake" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  if dbus-send --system --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.NameHasOwner \
       string:org.bluez 2>/dev/null | grep -q "boolean true"; then
    break
  fi
  sleep 0.1
done
status=0
TIDEWICK_FAKE_BLUEZ=1 "$program" --gtest_filter='BluezBus*' || status=$?
exit "$status"
