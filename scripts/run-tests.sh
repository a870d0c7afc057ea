#!/usr/bin/env bash
# Every test of the project, in one run; exits non-zero when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()

# Two CTest slots per core: a desktop test takes two of them (see
# CORVANE_DESKTOP_TEST_PROCESSORS), so that as many windows run at once as
# there are cores, beside the short native tests. The longest tests (the
# desktop tests and the crash trials) start first.
jobs=${CORVANE_TEST_JOBS:-$((2 * $(nproc)))}

echo "== native tests (CTest)"
ctest --test-dir build --output-on-failure -j "$jobs" || failed+=(ctest)

# Vitest would leave one core to its main process (one worker fewer than
# cores), which on two cores halves the workers; the transforms of the main
# process are short beside the tests.
echo "== front-end tests (Vitest)"
(cd web && npx vitest run --maxWorkers="$(nproc)") || failed+=(vitest)

echo "== browser tests (headless Chromium)"
(cd web && node --test tests/browser/) || failed+=(browser)

if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
