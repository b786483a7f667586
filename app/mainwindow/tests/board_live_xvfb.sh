#!/usr/bin/env bash
# A test of the main window's views on a real X display (Xvfb) with a private session bus, through
# the xcb platform rather than offscreen; by default the live board: cards, a drop on a card and
# the arrival mark.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb"
. "$here/../../tests/private_session.sh"
run_test_on_xvfb "${3:-BoardLive.OnARealDisplay}"
