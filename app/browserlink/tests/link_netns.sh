#!/usr/bin/env bash
# Runs the interface tests of the link controller inside a network namespace of their own with
# two interfaces, each joined by a veth pair to a client namespace: a wired one, 10.88.<n>.1,
# and a wireless-named one, 192.168.<n>.1. Needs root and `ip netns`; skipped (77) without.
set -uo pipefail
tests="$1"
if [[ $(id -u) -ne 0 ]] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
  echo "link netns test: needs root and ip netns" >&2
  exit 77
fi
tag="$$"
net=$(( $$ % 200 + 20 ))
hub="twLinkHub$tag"; wired="twLinkC1$tag"; wireless="twLinkC2$tag"
cleanup() { ip netns del "$hub" 2>/dev/null; ip netns del "$wired" 2>/dev/null; ip netns del "$wireless" 2>/dev/null; }
trap cleanup EXIT
set -e
for ns in "$hub" "$wired" "$wireless"; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
ip link add "enp$tag" type veth peer name "c1$tag"
ip link add "wlp$tag" type veth peer name "c2$tag"
ip link set "enp$tag" netns "$hub"; ip link set "wlp$tag" netns "$hub"
ip link set "c1$tag" netns "$wired"; ip link set "c2$tag" netns "$wireless"
ip -n "$hub" addr add "10.88.$net.1/24" dev "enp$tag"
ip -n "$hub" addr add "192.168.$net.1/24" dev "wlp$tag"
ip -n "$wired" addr add "10.88.$net.2/24" dev "c1$tag"
ip -n "$wireless" addr add "192.168.$net.2/24" dev "c2$tag"
for pair in "$hub enp$tag" "$hub wlp$tag" "$wired c1$tag" "$wireless c2$tag"; do
  set -- $pair; ip -n "$1" link set "$2" up
done
set +e
TIDEWICK_LINK_NETNS="$wired,$wireless,enp$tag,wlp$tag,10.88.$net.1,192.168.$net.1" \
  ip netns exec "$hub" "$tests" --gtest_filter='LinkInterfaces.*'
