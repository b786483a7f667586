#!/usr/bin/env bash
# The launcher entry: valid by the desktop-entry rules, the handler of "tidewick:" links, found by
# what people search for, and with its "Send with Tidewick" action asking to send: the files it is
# given open the send picker, and with none the program asks which files to send.
set -u
entry="$1"
command -v desktop-file-validate >/dev/null || { echo "missing desktop-file-validate (see scripts/packages.txt)"; exit 1; }
fail() { echo "FAILED: $*"; exit 1; }
out="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate warns: $out"
grep -qx 'MimeType=x-scheme-handler/tidewick;' "$entry" || fail "not the tidewick: link handler"
grep -qx 'Actions=send;' "$entry" || fail "no send action"
sed -n '/^\[Desktop Action send\]/,$p' "$entry" | grep -qx 'Name=Send with Tidewick' || fail "action name"
sed -n '/^\[Desktop Action send\]/,$p' "$entry" | grep -qx 'Exec=tidewick-app --send %F' || fail "action command"
keywords="$(sed -n 's/^Keywords=//p' "$entry")"
for word in send share transfer nearby; do
  [[ ";$keywords" == *";$word;"* ]] || fail "no keyword '$word' in '$keywords'"
done
echo "1 passed, 0 failed"
