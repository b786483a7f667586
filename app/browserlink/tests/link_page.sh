#!/usr/bin/env bash
# Installs the pinned node packages (the kit's page test pins them) into this test's build folder when
# they are missing or stale, then runs the application link's browser test. A missing tool
# fails the test: it never passes without a browser.
set -euo pipefail
tests="$1"
modules="$2"
pins="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fail() { echo "link page test: $*" >&2; exit 1; }
command -v node >/dev/null || fail "node is missing (the machine's nodejs package)"
[[ -x /usr/bin/chromium ]] || fail "/usr/bin/chromium is missing: scripts/bootstrap installs the chromium package"
mkdir -p "$modules"
if ! cmp -s "$pins/package-lock.json" "$modules/package-lock.json" ||
   [[ ! -f "$modules/node_modules/playwright-core/package.json" ]]; then
  cp "$pins/package.json" "$pins/package-lock.json" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci failed in $modules"
fi
exec node --test-reporter=spec "$here/link_page.test.cjs" "$tests" "$modules"
