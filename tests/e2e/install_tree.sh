#!/usr/bin/env bash
# The application installed like real software: `cmake --install` of this build tree (into an
# empty folder, at the prefix the tree was configured with) gives a program that starts and
# answers on its port, the `tidewick` tool where the application looks for it, valid launcher
# entries (one the handler of "tidewick:" links) and the icon; CPack's Debian package holds the
# same files under the same prefix and has its library dependencies computed. In both, every
# entry's Exec and TryExec and every path to one of the tree's programs that a program has
# compiled in names a program of that tree.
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

# check_program_paths ROOT PREFIX WHAT: the tree installed under ROOT (its files at ROOT/PREFIX)
# refers to its programs only where they are.
check_program_paths() {
  local root="$1" prefix="$2" what="$3" entry line program path shipped file
  for entry in "$root$prefix"/share/applications/*.desktop; do
    while IFS= read -r line; do
      program="${line#*=}"
      program="${program%% *}"
      case "$program" in
        /*) path="$program" ;;
        *) path="$prefix/bin/$program" ;;  # a bare name is found on the search path
      esac
      [ -f "$root$path" ] && [ -x "$root$path" ] \
        || fail "$what: $(basename "$entry") has '$line', but $path is not a program of it"
    done < <(grep -E '^(Exec|TryExec)=' "$entry")
  done
  # The programs shipped, by their place under the prefix; an absolute path ending in one of them
  # that a program carries must be that program's place.
  mapfile -t shipped < <(cd "$root$prefix" && find bin libexec -type f -perm -u+x 2>/dev/null | sort)
  [ "${#shipped[@]}" -gt 0 ] || fail "$what: no programs"
  local places
  places="$(printf '%s|' "${shipped[@]}" | sed -e 's/\./\\./g' -e 's/|$//')"
  for file in "${shipped[@]}"; do
    while IFS= read -r path; do
      path="${path%[^A-Za-z0-9_.-]}"
      [ -f "$root$path" ] && [ -x "$root$path" ] \
        || fail "$what: $file names $path, which is not where the tree has $(basename "$path")"
    done < <(grep -aoE "(/[A-Za-z0-9_.+-]+)+/($places)([^A-Za-z0-9_.-]|\$)" "$root$prefix/$file" | sort -u)
  done
}

# --- the install tree, at the prefix this tree was configured with
prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
[ -n "$prefix" ] || fail "no CMAKE_INSTALL_PREFIX in $build/CMakeCache.txt"
root="$work/root"
DESTDIR="$root" cmake --install "$build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
tree="$root$prefix"
for file in bin/tidewick-app libexec/tidewick/tidewick share/applications/tidewick.desktop \
            share/icons/hicolor/scalable/apps/tidewick.svg; do
  [ -f "$tree/$file" ] || fail "$file is not installed"
done
[ -x "$tree/bin/tidewick-app" ] && [ -x "$tree/libexec/tidewick/tidewick" ] || fail "programs not executable"
for entry in "$tree"/share/applications/*.desktop; do
  out="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate $(basename "$entry"): $out"
  [ -z "$out" ] || fail "desktop-file-validate warns on $(basename "$entry"): $out"
done
launcher="$tree/share/applications/tidewick.desktop"
grep -qx 'MimeType=x-scheme-handler/tidewick;' "$launcher" || fail "the launcher entry does not handle tidewick: links"
icon="$(sed -n 's/^Icon=//p' "$launcher")"
[ -f "$tree/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the entry's icon '$icon' is not installed"
check_program_paths "$root" "$prefix" "the install tree"
"$tree/libexec/tidewick/tidewick" --version >"$work/tool.out" 2>&1 || fail "tidewick --version: $(cat "$work/tool.out")"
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
    unshare -n sh -c 'ip link set lo up; exec "$0"' "$tree/bin/tidewick-app" >"$work/app.log" 2>&1) &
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
for file in bin/tidewick-app libexec/tidewick/tidewick share/applications/tidewick.desktop \
            share/icons/hicolor/scalable/apps/tidewick.svg; do
  grep -qx "$prefix/$file" "$work/contents" || { cat "$work/contents"; fail "$prefix/$file is not in the package"; }
done
# Only the program's own files: no test program, benchmark or build-tree path.
allowed="^${prefix//./\\.}/(bin|libexec|share)(/|\$)|^/\$"
folder="$prefix"
while [ -n "$folder" ]; do allowed="$allowed|^${folder//./\\.}/\$"; folder="${folder%/*}"; done
if grep -vE "$allowed" "$work/contents"; then fail "stray files in the package"; fi
dpkg-deb -x "$deb" "$work/unpacked" || fail "dpkg-deb -x"
check_program_paths "$work/unpacked" "$prefix" "the package"
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6quick6 libqt6core6 libssl3 qml6-module-qtquick-controls adwaita-icon-theme; do
  echo "$depends" | grep -q "$needed" || fail "Depends lacks $needed: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = tidewick ] || fail "package name"
pass
echo "$passed passed, 0 failed"
