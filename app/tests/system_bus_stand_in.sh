#!/bin/bash
# Runs a test program's tests against a system service's stand-in on a private bus that serves
# as the system bus: system_bus_stand_in.sh STAND_IN.py BUS_NAME MARKER FILTER PROGRAM. The
# program finds MARKER=1 in its environment and runs only the tests of FILTER.
set -eu
python=/usr/bin/python3
for tool in dbus-run-session dbus-send "$python"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/packages.txt)"; exit 1; }
done
"$python" -c 'import dbus, gi' 2>/dev/null || { echo "missing python3-dbus or python3-gi"; exit 1; }
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- bash "$0" --inside "$@"
fi
stand_in="$2" name="$3" marker="$4" filter="$5" program="$6"
export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
"$python" "$stand_in" &
fake=$!
trap 'kill "$fake" 2>/dev/null; wait "$fake" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  if dbus-send --system --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.NameHasOwner \
       "string:$name" 2>/dev/null | grep -q "boolean true"; then
    break
  fi
  sleep 0.1
done
status=0
env "$marker=1" "$program" --gtest_filter="$filter" || status=$?
exit "$status"
