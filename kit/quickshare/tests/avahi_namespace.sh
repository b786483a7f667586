#!/bin/sh
# Runs a command inside a network namespace of its own, with a private system bus and
# avahi-daemon on a veth pair whose two ends both stay inside it, so no multicast leaves the
# namespace. Exit status 77: this machine does not allow it (no root, no ip netns, no daemon).
# With "--here INTERFACE" first, the command runs in the current network namespace (one the
# caller made) and avahi-daemon serves only that interface; only /run/avahi-daemon is made the
# command's own then, so the rest of /run (the caller's named namespaces) stays in view.
set -u
here_interface=""
if [ "${1:-}" = "--here" ]; then
    here_interface="$2"
    shift 2
fi
[ "$(id -u)" = 0 ] || { echo "needs root for ip netns"; exit 77; }
for tool in ip unshare dbus-daemon avahi-daemon avahi-browse avahi-publish; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool"; exit 77; }
done
dir=$(mktemp -d /tmp/tidewick-avahi-XXXXXX) || exit 77
if [ -n "$here_interface" ]; then
    ns=""
    interface="$here_interface"
    own_run=/run/avahi-daemon
    cleanup() { rm -rf "$dir"; }
    trap cleanup EXIT
else
    ns="tidewick-qs-$$"
    interface=qs0
    own_run=/run
    cleanup() { ip netns del "$ns" 2>/dev/null; rm -rf "$dir"; }
    trap cleanup EXIT
    ip netns add "$ns" 2>/dev/null || { echo "ip netns add is not allowed here"; exit 77; }
    ip -n "$ns" link set lo up
    ip -n "$ns" link add qs0 type veth peer name qs1 || { echo "no veth here"; exit 77; }
    ip -n "$ns" addr add 10.213.0.1/24 dev qs0
    ip -n "$ns" addr add 10.213.0.2/24 dev qs1
    ip -n "$ns" link set qs0 up multicast on
    ip -n "$ns" link set qs1 up multicast on
fi

cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat > "$dir/avahi.conf" <<CONF
[server]
host-name=tidewick-ns
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interface
enable-dbus=yes
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

export DIR="$dir" OWN_RUN="$own_run"
in_namespace() { if [ -n "$ns" ]; then ip netns exec "$ns" "$@"; else "$@"; fi; }
in_namespace unshare --mount sh -c '
    set -u
    mkdir -p "$OWN_RUN"
    mount -t tmpfs tmpfs "$OWN_RUN" || exit 77
    mkdir -p /run/avahi-daemon /run/dbus
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$DIR/system_bus_socket"
    dbus-daemon --config-file="$DIR/bus.conf" --fork --print-pid=3 3>"$DIR/dbus.pid" || exit 77
    avahi-daemon -f "$DIR/avahi.conf" --no-drop-root --no-chroot --no-rlimits -D || { kill "$(cat "$DIR/dbus.pid")"; exit 77; }
    tries=0
    until avahi-daemon -c 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || break
        sleep 0.05
    done
    "$@"
    status=$?
    avahi-daemon -k 2>/dev/null
    kill "$(cat "$DIR/dbus.pid")" 2>/dev/null
    exit $status
' namespace "$@"
