#!/usr/bin/env bash
# The contact sheet: every picture the screenshot harness wrote during this test run (each view
# and panel in light and dark) and the windows the desktop day photographed, gathered into one
# folder with an index page that shows each light picture beside its dark one.
# Usage: contact_sheet.sh BUILD_DIR
set -u
build="$1"
sheet="$build/contact-sheet"
rm -rf "$sheet"
mkdir -p "$sheet"
count=0
while IFS= read -r png; do
  folder="$(dirname "$png")"
  prefix="$(realpath --relative-to="$build" "$folder" | sed -e 's|/tests||' -e 's|/snapshots||' -e 's|/qml_tests||' -e 's|/|-|g')"
  cp "$png" "$sheet/$prefix--$(basename "$png")"
  count=$((count + 1))
done < <(find "$build" -path "$sheet" -prune -o -name '*.png' \( -path '*/snapshots/*' -o -path '*/desktop-day/*' \) -not -path '*/node_modules/*' -print | sort)
[ "$count" -gt 0 ] || { echo "FAILED: no pictures in $build (run the tests that take them first)"; exit 1; }
missing=0
{
  echo '<!doctype html><meta charset="utf-8"><title>Tidewick contact sheet</title>'
  echo '<style>body{font:14px sans-serif;background:#888}figure{display:inline-block;margin:8px;vertical-align:top}img{max-width:480px;display:block}</style>'
  for light in "$sheet"/*-light.png; do
    [ -e "$light" ] || continue
    dark="${light%-light.png}-dark.png"
    name="$(basename "${light%-light.png}")"
    if [ ! -e "$dark" ]; then echo "no dark picture beside $(basename "$light")" >&2; missing=$((missing + 1)); fi
    echo "<figure><figcaption>$name</figcaption><img src=\"$(basename "$light")\"><img src=\"$(basename "$dark")\"></figure>"
  done
  for other in "$sheet"/*.png; do
    case "$other" in *-light.png|*-dark.png) continue ;; esac
    echo "<figure><figcaption>$(basename "${other%.png}")</figcaption><img src=\"$(basename "$other")\"></figure>"
  done
} >"$sheet/index.html"
echo "contact sheet: $count pictures in $sheet"
[ "$missing" = 0 ] || { echo "FAILED: $missing light pictures without a dark one"; exit 1; }
echo "1 passed, 0 failed"
