#!/usr/bin/env bash
# Every test of the project, in one run; exits non-zero when any suite fails.
#
# The native and desktop tests (CTest) run in the foreground; the front end's
# suites (its architecture check and lint, Vitest, the browser tests) run one
# after another beside them, since the desktop tests wait on their windows for
# much of their time and leave the cores to them. The front end's output is
# kept aside and printed whole once CTest has finished, so that the two never
# interleave; every suite's failures are printed and any failed suite fails
# the run.
set -uo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-test-run-XXXXXX")
front_end_pid=""
stop_front_end() {
  if [[ -n $front_end_pid ]]; then
    kill -- "-$front_end_pid" 2>/dev/null || kill "$front_end_pid" 2>/dev/null || true
    wait "$front_end_pid" 2>/dev/null || true
  fi
}
trap 'stop_front_end; rm -rf -- "$work"' EXIT
trap 'exit 143' TERM HUP
trap 'exit 130' INT

# The front end's suites; each failed suite's name is added to $work/failed.
front_end_suites() {
  local started=$SECONDS
  # The front end's layers (who may import whom, no cycles) and its lint; each
  # fails on a finding that is not among the known ones kept beside its config.
  echo "== front-end architecture (dependency-cruiser) and lint (ESLint)"
  (cd web && node scripts/check-architecture.mjs) || echo architecture >>"$work/failed"
  (cd web && npx eslint src) || echo lint >>"$work/failed"

  # Vitest would leave one core to its main process (one worker fewer than
  # cores), which on two cores halves the workers; the transforms of the main
  # process are short beside the tests.
  echo "== front-end tests (Vitest)"
  (cd web && npx vitest run --maxWorkers="$cores") || echo vitest >>"$work/failed"

  # The browser test files share one build of the front end, made here, instead
  # of each building its own; the product's pages are the application's own
  # build (build/web/dist) when it has the same switches. Each file drives its
  # own Chromium, which waits on its page for much of its time: two files run per core.
  echo "== browser tests (headless Chromium)"
  local builds=$work/browser-builds
  mkdir -p "$builds"
  (cd web && node tests/browser/support/buildForTests.mjs "$builds" ../build/web/dist ../build/web/dist-switches.json &&
    CORVANE_BROWSER_TEST_BUILDS="$builds" \
      node --test --test-concurrency="${CORVANE_BROWSER_TEST_FILES:-$((2 * cores))}" tests/browser/) ||
    echo browser >>"$work/failed"
  echo "== the front end's suites took $((SECONDS - started)) s"
}

# In a process group of its own, so that an interrupted run ends all of it.
# At CTest's own priority: Vitest's waits for the page are the shortest
# bounds of the run, and a front end kept below the windows would starve
# while the short native tests keep both cores busy.
set -m
front_end_suites >"$work/front-end.log" 2>&1 </dev/null &
front_end_pid=$!
set +m
echo "== the front end's suites run beside the native tests; their output follows CTest's"

# Three CTest slots per core: a desktop test takes two of them (see
# CORVANE_DESKTOP_TEST_PROCESSORS), so that half again as many windows run at
# once as there are cores, beside the short native tests: a window waits on its
# page and its X server for much of its time, which another window then uses.
# The longest tests (the desktop tests and the crash trials) start first.
jobs=${CORVANE_TEST_JOBS:-$((3 * cores))}
echo "== native tests (CTest)"
ctest_failed=""
ctest_started=$SECONDS
ctest --test-dir build --output-on-failure -j "$jobs" || ctest_failed=1
echo "== CTest took $((SECONDS - ctest_started)) s; waiting for the front end's suites"

wait "$front_end_pid"
front_end_pid=""
cat "$work/front-end.log"

failed=()
[[ -n $ctest_failed ]] && failed+=(ctest)
if [[ -f $work/failed ]]; then
  mapfile -t -O "${#failed[@]}" failed <"$work/failed"
fi

if ((${#failed[@]})); then
  # The failed native and desktop tests' own output is repeated here, at the
  # end of the run, where it is not buried under the later suites' output.
  if [[ -n $ctest_failed && -f build/Testing/Temporary/LastTestsFailed.log ]]; then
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
