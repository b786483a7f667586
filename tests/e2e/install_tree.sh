#!/usr/bin/env bash
# The application installed like real software: `cmake --install` of this build tree into an
# empty prefix gives a program that starts and answers on its port, the `tidewick` tool where the
# application looks for it, valid launcher entries (one the handler of "tidewick:" links) and
# the icon; CPack's Debian package holds the same files under /usr and has its library
# dependencies computed.
# Usage: install_tree.sh BUILD_DIR
set -u
build="$1"
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see scripts/packages.txt)"; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; [ -f "$work/app.log" ] && { echo "--- application:"; cat "$work/app.log"; }; exit 1; }
passed=0
pass() { passed=$((passed + 1)); }

# --- the install tree
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
for file in bin/tidewick-app libexec/tidewick/tidewick share/applications/tidewick.desktop \
            share/icons/hicolor/scalable/apps/tidewick.svg; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/tidewick-app" ] && [ -x "$prefix/libexec/tidewick/tidewick" ] || fail "programs not executable"
for entry in "$prefix"/share/applications/*.desktop; do
  out="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate $(basename "$entry"): $out"
  [ -z "$out" ] || fail "desktop-file-validate warns on $(basename "$entry"): $out"
done
grep -qx 'MimeType=x-scheme-handler/tidewick;' "$prefix/share/applications/tidewick.desktop" \
  || fail "the launcher entry does not handle tidewick: links"
icon="$(sed -n 's/^Icon=//p' "$prefix/share/applications/tidewick.desktop")"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the entry's icon '$icon' is not installed"
"$prefix/libexec/tidewick/tidewick" --version >"$work/tool.out" 2>&1 || fail "tidewick --version: $(cat "$work/tool.out")"
pass

# The installed program runs on its own (no build tree beside it): offscreen, in a network
# namespace, it answers LocalSend's info route with the stored alias.
if unshare -n true 2>/dev/null; then
  mkdir -p "$work/config/Tidewick" "$work/data" "$work/runtime"
  chmod 700 "$work/runtime"
  printf '{"tidewick.device.alias": "Installed Desk", "tidewick.device.discoveryIntroduced": true}' \
    >"$work/config/Tidewick/app.tidewick.Tidewick.json"
  (cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QT_QUICK_BACKEND \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
    ASAN_OPTIONS=detect_leaks=0 \
    unshare -n sh -c 'ip link set lo up; exec "$0"' "$prefix/bin/tidewick-app" >"$work/app.log" 2>&1) &
  pid=$!
  info=""
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || break
    child="$(pgrep -P "$pid" | head -1)"; target="${child:-$pid}"
    info="$(nsenter -t "$target" -n curl -sk --max-time 5 https://127.0.0.1:53317/api/localsend/v2/info 2>/dev/null)" \
      && [ -n "$info" ] && break
    sleep 0.2
  done
  # The subshell execs into the program, so this ends the program itself.
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  echo "$info" | grep -q '"alias":"Installed Desk"' || fail "the installed program did not answer (info: '$info')"
  if grep -E "qrc:|QQmlApplicationEngine failed" "$work/app.log"; then fail "QML warnings"; fi
  pass
else
  echo "skipped the start of the installed program: needs a network namespace (unshare -n)"
fi

# --- the Debian package, made by CPack from this tree (uncompressed: the test reads it once)
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=none -D CPACK_STRIP_FILES=OFF >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/package/*.deb 2>/dev/null | head -1)"
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "no .deb written"; }
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for file in /usr/bin/tidewick-app /usr/libexec/tidewick/tidewick /usr/share/applications/tidewick.desktop \
            /usr/share/icons/hicolor/scalable/apps/tidewick.svg; do
  grep -qx "$file" "$work/contents" || { cat "$work/contents"; fail "$file is not in the package"; }
done
# Only the program's own files: no test program, benchmark or build-tree path.
if grep -vE '^/usr/(bin|libexec|share)(/|$)|^/$|^/usr/$' "$work/contents"; then fail "stray files in the package"; fi
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6quick6 libqt6core6 libssl3 qml6-module-qtquick-controls adwaita-icon-theme; do
  echo "$depends" | grep -q "$needed" || fail "Depends lacks $needed: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = tidewick ] || fail "package name"
pass
echo "$passed passed, 0 failed"
