#!/usr/bin/env bash
# The sending interface on a real X display (Xvfb) with a private session bus: pastes through
# the X clipboard into the tray and sends to two live engines.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb sha256sum"
. "$here/../../tests/private_session.sh"
run_test_on_xvfb SendingLive.OnARealDisplay
