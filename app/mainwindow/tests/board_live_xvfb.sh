#!/usr/bin/env bash
# The live board in a window on a real X display (Xvfb) with a private session bus: cards, a drop
# on a card and the arrival mark through the xcb platform rather than offscreen.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb"
. "$here/../../tests/private_session.sh"
run_test_on_xvfb BoardLive.OnARealDisplay
