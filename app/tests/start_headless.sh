#!/usr/bin/env bash
# The application without a display: it says it runs offscreen, loads its window, keeps running
# and hosts the engine, which answers LocalSend's info route with the stored alias. It runs in a
# network namespace of its own, so its discovery never reaches the machine's networks.
set -u
app="$1"
log="$(mktemp)"
config="$(mktemp -d)"
data="$(mktemp -d)"
runtime="$(mktemp -d)"
trap 'rm -rf "$log" "$config" "$data" "$runtime"' EXIT
if ! unshare -n true 2>/dev/null; then
  echo "skipped: needs a network namespace (unshare -n)"; exit 0
fi
mkdir -p "$config/Tidewick"
# The standard domain's file is named after the bundle identifier; a returning user (discovery
# introduced) skips the first-run walk-through, so the engine starts at once.
printf '{"tidewick.device.alias": "Headless Desk", "tidewick.device.discoveryIntroduced": true}' >"$config/Tidewick/app.tidewick.Tidewick.json"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QT_QUICK_BACKEND \
  XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$runtime" ASAN_OPTIONS=detect_leaks=0 \
  unshare -n sh -c 'ip link set lo up; exec "$0"' "$app" 2>"$log" &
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
info=""
# Until it answers or ends: an instrumented start on a busy machine takes many seconds.
deadline=$((SECONDS + 180))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
  info="$(nsenter -t "$pid" -n curl -sk --max-time 5 https://127.0.0.1:53317/api/localsend/v2/info)" && [ -n "$info" ] && break
  sleep 0.1
done
kill "$pid"; wait "$pid" 2>/dev/null
grep -q "^tidewick-app: no display .*starting on the offscreen platform" "$log" || { echo "no offscreen notice:"; cat "$log"; exit 1; }
if grep -E "qrc:|QQmlApplicationEngine failed" "$log"; then echo "QML warnings:"; cat "$log"; exit 1; fi
echo "$info" | grep -q '"alias":"Headless Desk"' || { echo "info route: '$info'"; cat "$log"; exit 1; }
echo "1 passed, 0 failed"
