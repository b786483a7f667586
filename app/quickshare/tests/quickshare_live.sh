#!/usr/bin/env bash
# Quick Share with the running application: tidewick-app on a virtual X display, inside a network
# namespace with its own system bus and avahi-daemon (the kit's avahi_namespace.sh) and a private
# session bus with the accessibility bus. The kit tests' Python phone finds the application's
# port through avahi-browse and offers two files and a text; the incoming panel, read through the
# accessibility bus, names the phone and shows its code; Accept saves the files byte-equal in
# the save folder of the settings; a second offer, declined, reaches the phone as a refusal.
# Usage: quickshare_live.sh <tidewick-app> <source folder>
set -u
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
if [ "${1:-}" = "--session" ]; then
  shift
else
  app="$1"; src="$2"
  for tool in Xvfb dbus-run-session dbus-send avahi-browse sha256sum /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/packages.txt)"; exit 1; }
  done
  "$python" -c 'import dbus, cryptography' 2>/dev/null || { echo "missing python3-dbus or python3-cryptography"; exit 1; }
  sh "$src/kit/quickshare/tests/avahi_namespace.sh" dbus-run-session -- bash "$0" --session "$app" "$src"
  status=$?
  if [ $status = 77 ]; then echo "skipped: no network namespace with avahi here"; exit 0; fi
  exit $status
fi
app="$1"; src="$2"
work="$(mktemp -d /tmp/tidewick-qs-live-XXXXXX)"
chmod 700 "$work"
log="$work/app.log"
fail() {
  echo "FAILED: $*"
  echo "--- phone:"; cat "$work"/phone*.out 2>/dev/null
  echo "--- accessible names:"; "$python" "$here/data/qs_atspi.py" "$a11y" names 2>&1 | head -60
  echo "--- application:"; tail -40 "$log" 2>/dev/null
  exit 1
}
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  [ -n "${launcher:-}" ] && kill "$launcher" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
a11y=""

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

. "$here/../../tests/accessibility_bus.sh"
start_accessibility_bus "$work/launcher.log" || fail "no accessibility bus"

# A returning user whose save folder is "inbox"; Quick Share is on by default.
inbox="$work/inbox"
mkdir -p "$work/config/Tidewick" "$work/data" "$work/runtime" "$inbox" "$work/phone"
chmod 700 "$work/runtime"
printf '{"tidewick.device.alias": "Lab Desk", "tidewick.device.discoveryIntroduced": true, "tidewick.receive.saveFolderBookmark": "%s"}' \
  "$inbox" >"$work/config/Tidewick/app.tidewick.Tidewick.json"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QUICK_BACKEND WAYLAND_DISPLAY
"$app" >"$log" 2>&1 &
pid=$!

# The application's Quick Share service as avahi resolves it: its port.
port=""
for _ in $(seq 1 600); do
  port="$(avahi-browse -rpt _FC9F5ED42C8A._tcp 2>/dev/null | awk -F';' '/^=/ {print $9; exit}')"
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the application ended"
  sleep 0.1
done
[ -n "$port" ] || fail "the application did not appear in Quick Share"
# Phones are shown this computer's alias, not the machine's host name.
announced="$(avahi-browse -rpt _FC9F5ED42C8A._tcp 2>/dev/null | "$python" -c '
import base64, re, sys
for line in sys.stdin:
    found = re.search(r"n=([A-Za-z0-9_-]+)", line) if line.startswith("=") else None
    if found:
        info = base64.urlsafe_b64decode(found.group(1) + "=" * (-len(found.group(1)) % 4))
        print(info[18:18 + info[17]].decode())
        break
')"
[ "$announced" = "Lab Desk" ] || fail "Quick Share announces \"$announced\" instead of the alias"

head -c 300000 /dev/urandom >"$work/phone/holiday.jpg"
head -c 1200000 /dev/urandom >"$work/phone/notes.pdf"
phone() {  # phone <name> <output file>
  "$python" "$src/kit/quickshare/tests/qs_phone.py" send \
    "{\"port\": $port, \"name\": \"$1\", \"timeout\": 120, \"files\": [\"$work/phone/holiday.jpg\", \"$work/phone/notes.pdf\"], \"texts\": [\"See you at six\"]}" \
    >"$2" 2>&1 &
}
phone_pin() {  # phone_pin <output file>: the code the phone shows
  for _ in $(seq 1 600); do
    grep -q '"pin"' "$1" 2>/dev/null && break
    sleep 0.1
  done
  "$python" -c 'import json,sys; print(next(json.loads(l)["pin"] for l in open(sys.argv[1]) if "\"pin\"" in l))' "$1"
}
spaced() { echo "$1" | sed 's/./& /g; s/ $//'; }

# Accept: the panel names the phone and shows its code; the files land in the save folder.
phone "Lab Pixel" "$work/phone1.out"
pin="$(phone_pin "$work/phone1.out")" || fail "the phone saw no code"
"$python" "$here/data/qs_atspi.py" "$a11y" wait "^Lab Pixel, 2 files, 1 text " >/dev/null ||
  fail "the incoming panel does not name the phone with its offer"
"$python" "$here/data/qs_atspi.py" "$a11y" wait "^Code $(spaced "$pin")\$" >/dev/null ||
  fail "the incoming panel does not show the code $pin"
# With QS_SHOTS naming a folder, a picture of the screen with the panel, for review.
[ -n "${QS_SHOTS:-}" ] && command -v import >/dev/null && import -window root "$QS_SHOTS/qs-live-incoming.png"
"$python" "$here/data/qs_atspi.py" "$a11y" press "Accept" || fail "no Accept button"
for _ in $(seq 1 600); do
  [ -f "$inbox/holiday.jpg" ] && [ -f "$inbox/notes.pdf" ] && grep -q '"sent"' "$work/phone1.out" && break
  sleep 0.1
done
for file in holiday.jpg notes.pdf; do
  [ -f "$inbox/$file" ] || fail "$file was not saved in the save folder"
  [ "$(sha256sum <"$inbox/$file")" = "$(sha256sum <"$work/phone/$file")" ] || fail "$file differs"
done
"$python" "$here/data/qs_atspi.py" "$a11y" wait "^Received [0-9]+ items\.$" >/dev/null ||
  fail "the panel does not show the outcome"
[ -n "${QS_SHOTS:-}" ] && command -v import >/dev/null && import -window root "$QS_SHOTS/qs-live-received.png"
"$python" "$here/data/qs_atspi.py" "$a11y" press "Done" || fail "no Done button"

# Decline: the phone hears the refusal and nothing more is saved.
phone "Second Phone" "$work/phone2.out"
phone_pin "$work/phone2.out" >/dev/null || fail "the second phone saw no code"
"$python" "$here/data/qs_atspi.py" "$a11y" wait "^Second Phone, " >/dev/null || fail "no panel for the second offer"
"$python" "$here/data/qs_atspi.py" "$a11y" press "Decline" || fail "no Decline button"
for _ in $(seq 1 300); do grep -q '"response"' "$work/phone2.out" && break; sleep 0.1; done
grep -q '"event": "response", "status": 1' "$work/phone2.out" && fail "the declined offer was accepted"
grep -q '"event": "response"' "$work/phone2.out" || fail "the phone heard no answer"
[ "$(ls "$inbox" | wc -l)" = 2 ] || fail "the declined offer saved files: $(ls "$inbox")"
kill -0 "$pid" || fail "the application ended"
echo "1 passed, 0 failed"
