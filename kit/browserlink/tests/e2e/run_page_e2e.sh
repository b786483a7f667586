#!/usr/bin/env bash
# Installs the pinned node packages into the build folder when they are missing or stale, then
# runs the page's browser test. A missing tool fails the test: it never passes without a browser.
set -euo pipefail
runner="$1"
modules="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fail() { echo "browserlink page e2e: $*" >&2; exit 1; }

command -v node >/dev/null || fail "node is missing (the machine's nodejs package)"
command -v npm >/dev/null || fail "npm is missing (it comes with nodejs)"
[[ -x /usr/bin/chromium ]] || fail "/usr/bin/chromium is missing: scripts/bootstrap installs the chromium package"
[[ -x "$runner" ]] || fail "the link runner $runner is not built"

mkdir -p "$modules"
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" ||
   [[ ! -f "$modules/node_modules/playwright-core/package.json" ]]; then
  cp "$here/package.json" "$here/package-lock.json" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci failed in $modules"
fi
exec node --test-reporter=spec "$here/page_e2e.test.cjs" "$runner" "$modules"
