#!/usr/bin/env bash
# The file manager's "Send with Tidewick" entries: valid by the desktop-entry rules, and each
# starting its own program by an absolute path with the selected files.
set -u
command -v desktop-file-validate >/dev/null || { echo "missing desktop-file-validate (see scripts/packages.txt)"; exit 1; }
fail() { echo "FAILED: $*"; exit 1; }
for entry in "$@"; do
  out="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate warns: $out"
  grep -qx 'Name=Send with Tidewick' "$entry" || fail "$entry: name"
  grep -qE '^Exec=/[^ ]*/tidewick-share(-quickaction)? %F$' "$entry" || fail "$entry: not an absolute program with %F"
done
grep -q 'tidewick-share %F' "$1" || fail "the file entry starts the share program"
grep -q 'tidewick-share-quickaction %F' "$2" || fail "the quick action starts its own program"
echo "1 passed, 0 failed"
