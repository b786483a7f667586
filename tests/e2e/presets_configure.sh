#!/usr/bin/env bash
# The presets `make test` does not build still configure: `make run` and `make bench` take the
# release preset, `make package` the package preset. Each is configured into a folder of its own,
# which is removed afterwards; nothing is built.
# Usage: presets_configure.sh SOURCE_DIR
set -u
source="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for preset in release package; do
  if ! (cd "$source" && cmake --preset "$preset" -B "$work/$preset" >"$work/$preset.log" 2>&1); then
    echo "FAILED: the $preset preset does not configure:"
    grep -A8 "CMake Error" "$work/$preset.log" || tail -20 "$work/$preset.log"
    status=1
  fi
done
[ "$status" = 0 ] && echo "the release and package presets configure"
exit "$status"
