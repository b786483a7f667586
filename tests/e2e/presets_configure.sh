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
# The Debian package installs under /usr, and what its programs and entries carry says /usr too.
if [ -f "$work/package/CPackConfig.cmake" ]; then
  grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$work/package/CMakeCache.txt" \
    || { echo "FAILED: the package preset's install prefix is not /usr"; status=1; }
  grep -qx 'set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")' "$work/package/CPackConfig.cmake" \
    || { echo "FAILED: the package is not laid out under /usr"; status=1; }
fi
[ "$status" = 0 ] && echo "the release and package presets configure"
exit "$status"
