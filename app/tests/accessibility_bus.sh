# Sourced by the test scripts that read the application through its accessibility tree.
# start_accessibility_bus LOG: starts the accessibility bus beside the current session bus
# (its log in LOG) and turns it on as a screen reader would; sets `a11y` to its address and
# `launcher` to its process. Fails when the bus does not come up.
start_accessibility_bus() {
  # Its socket goes into a runtime folder beside the log, not one shared with other tests.
  local runtime
  runtime="$(dirname "$1")/a11y-runtime"
  mkdir -p -m 700 "$runtime"
  XDG_RUNTIME_DIR="$runtime" /usr/libexec/at-spi-bus-launcher --launch-immediately >"$1" 2>&1 &
  launcher=$!
  a11y=""
  # Ask only once the launcher owns its name: asking before that would have the bus start a
  # second launcher, whose address may die with it.
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true && break
    sleep 0.1
  done
  for _ in $(seq 1 100); do
    a11y="$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
      org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ')" && [ -n "$a11y" ] && break
    sleep 0.1
  done
  [ -n "$a11y" ] || return 1
  local property
  for property in IsEnabled ScreenReaderEnabled; do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
      org.freedesktop.DBus.Properties.Set string:org.a11y.Status "string:$property" \
      variant:boolean:true >/dev/null || return 1
  done
}
