#!/usr/bin/env bash
# The application without a display: it says it runs offscreen, loads its window and keeps
# running (a window that fails to load ends the program at once).
set -u
app="$1"
log="$(mktemp)"
config="$(mktemp -d)"
trap 'rm -rf "$log" "$config"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QT_QUICK_BACKEND \
  XDG_CONFIG_HOME="$config" ASAN_OPTIONS=detect_leaks=0 "$app" 2>"$log" &
pid=$!
# The window is loaded before the event loop runs; a program still alive two seconds after
# its first words has loaded it. ASan makes the start slow, so allow for it.
for _ in $(seq 1 150); do
  grep -q "offscreen platform" "$log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "tidewick-app ended early (exit $?):"; cat "$log"; exit 1
fi
kill "$pid"; wait "$pid" 2>/dev/null
grep -q "^tidewick-app: no display .*starting on the offscreen platform" "$log" || { echo "no offscreen notice:"; cat "$log"; exit 1; }
if grep -E "qrc:|QQmlApplicationEngine failed" "$log"; then echo "QML warnings:"; cat "$log"; exit 1; fi
echo "1 passed, 0 failed"
