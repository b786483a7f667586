#!/usr/bin/env bash
# A person's day with the application, driven only through what a screen reader sees: the
# running tidewick-app on a private X display and a private session bus with its accessibility
# bus, a live engine on a second "computer" (a network namespace joined to this one by a veth
# pair), the Python LocalSend sender, the Python Quick Share phone (which finds the application
# through avahi-daemon, run here on the desk's side of the pair with a private system bus) and
# headless Chromium. The steps are in desktop/day.py.
# Usage: desktop_day.sh TIDEWICK_APP TIDEWICK_TOOL E2E_RECEIVER [OUTPUT_DIR]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
if [ "${1:-}" != "--inside" ]; then
  for tool in dbus-run-session Xvfb xwininfo ip "$python" chromium node npm diff gdbus avahi-daemon avahi-browse zbarimg; do
    command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/packages.txt)"; exit 1; }
  done
  [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "missing at-spi2-core"; exit 1; }
  "$python" -c 'import pyatspi' 2>/dev/null || { echo "missing python3-pyatspi"; exit 1; }
  if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1; then
    echo "skipped: needs root and ip netns"; exit 0
  fi
  # The browser link's visitor drives Chromium with the kit's pinned playwright-core, installed
  # here (outside the namespaces, where the package registry is reachable) when missing or stale.
  pins="$here/../../kit/browserlink/tests/e2e"
  modules="${4:-/tmp}/node"
  mkdir -p "$modules"
  if ! cmp -s "$pins/package-lock.json" "$modules/package-lock.json" ||
     [ ! -f "$modules/node_modules/playwright-core/package.json" ]; then
    cp "$pins/package.json" "$pins/package-lock.json" "$modules/"
    (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error) || { echo "FAILED: npm ci in $modules"; exit 1; }
  fi
  export NODE_MODULES_DIR="$modules"
  tag=$$
  net=$(( $$ % 200 + 20 ))
  desk="twDayDesk$tag"; peer="twDayPeer$tag"
  work="$(mktemp -d)"
  chmod 755 "$work"
  cleanup() {
    ip netns pids "$peer" 2>/dev/null | xargs -r kill 2>/dev/null
    ip netns pids "$desk" 2>/dev/null | xargs -r kill 2>/dev/null
    ip netns del "$desk" 2>/dev/null; ip netns del "$peer" 2>/dev/null
    rm -rf "$work"
  }
  trap cleanup EXIT
  set -e
  for ns in "$desk" "$peer"; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
  ip link add "twd$tag" type veth peer name "twp$tag"
  ip link set "twd$tag" netns "$desk"; ip link set "twp$tag" netns "$peer"
  ip -n "$desk" addr add "10.79.$net.1/24" dev "twd$tag"
  ip -n "$peer" addr add "10.79.$net.2/24" dev "twp$tag"
  ip -n "$desk" link set "twd$tag" up; ip -n "$peer" link set "twp$tag" up
  ip -n "$desk" route add 224.0.0.0/4 dev "twd$tag"
  ip -n "$peer" route add 224.0.0.0/4 dev "twp$tag"
  set +e
  ip netns exec "$desk" env WORK="$work" NODE_MODULES_DIR="$modules" PEER_NS="$peer" PEER_ADDRESS="10.79.$net.2" \
    DESK_ADDRESS="10.79.$net.1" sh "$here/../../kit/quickshare/tests/avahi_namespace.sh" --here "twd$tag" \
    dbus-run-session -- bash "$0" --inside "$@"
  status=$?
  [ $status = 77 ] && { echo "FAILED: avahi-daemon did not start on the desk's side"; exit 1; }
  exit $status
fi
shift
export TIDEWICK_APP="$1" TIDEWICK_TOOL="$2" E2E_RECEIVER="$3" OUTPUT_DIR="${4:-$WORK/out}"
mkdir -p "$OUTPUT_DIR"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1440x900x24 3>"$WORK/display" 2>"$WORK/xvfb.log" &
xvfb=$!
for _ in $(seq 1 200); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "FAILED: Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$WORK/display")"
# The accessibility bus's socket goes into a runtime folder of this test's, not a shared one.
mkdir -p -m 700 "$WORK/a11y-runtime"
XDG_RUNTIME_DIR="$WORK/a11y-runtime" /usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/atspi.log" 2>&1 &
launcher=$!
trap 'kill $launcher $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND WAYLAND_DISPLAY
"$python" "$here/desktop/day.py"
