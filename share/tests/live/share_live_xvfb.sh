#!/usr/bin/env bash
# The share program on a real X display with a private session bus: keys typed into its window
# (xdotool) pick a live device, the application beside it sends, and the files arrive whole.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
TOOLS="Xvfb sha256sum xdotool"
. "$here/../../../app/tests/private_session.sh"
run_test_on_xvfb ShareLive.FromTheFileManager
