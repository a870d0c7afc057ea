#!/usr/bin/env bash
# Every test of the project, in one run; exits non-zero when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()

echo "== native tests (CTest)"
ctest --test-dir build --output-on-failure -j "$(nproc)" || failed+=(ctest)

echo "== front-end tests (Vitest)"
(cd web && npx vitest run) || failed+=(vitest)

echo "== browser tests (headless Chromium)"
(cd web && node --test tests/browser/) || failed+=(browser)

if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
