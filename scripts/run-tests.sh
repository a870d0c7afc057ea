#!/usr/bin/env bash
# Every test of the project, in one run; exits non-zero when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()

# Three CTest slots per core: a desktop test takes two of them (see
# CORVANE_DESKTOP_TEST_PROCESSORS), so that half again as many windows run at
# once as there are cores, beside the short native tests: a window waits on its
# page and its X server for much of its time, which another window then uses.
# The longest tests (the desktop tests and the crash trials) start first.
jobs=${CORVANE_TEST_JOBS:-$((3 * $(nproc)))}

echo "== native tests (CTest)"
ctest --test-dir build --output-on-failure -j "$jobs" || failed+=(ctest)

# Vitest would leave one core to its main process (one worker fewer than
# cores), which on two cores halves the workers; the transforms of the main
# process are short beside the tests.
# The front end's layers (who may import whom, no cycles) and its lint; each
# fails on a finding that is not among the known ones kept beside its config.
echo "== front-end architecture (dependency-cruiser) and lint (ESLint)"
(cd web && node scripts/check-architecture.mjs) || failed+=(architecture)
(cd web && npx eslint src) || failed+=(lint)

echo "== front-end tests (Vitest)"
(cd web && npx vitest run --maxWorkers="$(nproc)") || failed+=(vitest)

# The browser test files share one build of the front end, made here, instead
# of each building its own; the product's pages are the application's own
# build (build/web/dist) when it has the same switches. Each file drives its
# own Chromium, which waits on its page for much of its time: two files run per core.
echo "== browser tests (headless Chromium)"
browser_builds=$(mktemp -d "${TMPDIR:-/tmp}/corvane-browser-builds-XXXXXX")
(cd web && node tests/browser/support/buildForTests.mjs "$browser_builds" ../build/web/dist ../build/web/dist-switches.json &&
  CORVANE_BROWSER_TEST_BUILDS="$browser_builds" \
    node --test --test-concurrency="${CORVANE_BROWSER_TEST_FILES:-$((2 * $(nproc)))}" tests/browser/) ||
  failed+=(browser)
rm -rf -- "$browser_builds"

if ((${#failed[@]})); then
  # The failed native and desktop tests' own output is repeated here, at the
  # end of the run, where it is not buried under the later suites' output.
  if [[ " ${failed[*]} " == *" ctest "* && -f build/Testing/Temporary/LastTestsFailed.log ]]; then
    while IFS=: read -r _ name; do
      echo "== the end of what ${name} printed"
      awk -v name="$name" '
        $0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == name { inside = 1; next }
        inside && /^<end of output>/ { exit }
        inside { lines[n++ % 80] = $0 }
        END { for (i = (n > 80 ? n - 80 : 0); i < n; i++) print lines[i % 80] }
      ' build/Testing/Temporary/LastTest.log
    done < build/Testing/Temporary/LastTestsFailed.log
  fi
  echo "failed suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
