#!/usr/bin/env bash
# The native tests whose threads share state, built with ThreadSanitizer and
# run under it: prompt builders while the pack store is refilled and dropped,
# serving requests begun, ended and cleared, the engine supervisor with its
# reader threads on the stand-in engine, and model downloads and adapter
# fetches against nginx on loopback: two downloads in turn and cancels, a
# fetch started twice at once, a model deleted while its adapter is fetched;
# the companion's credential lane with a keychain that never answers and
# calls from many threads at once; the companion bridge's supervisor with its
# helper threads on the stand-in BLE helper and the phone simulator; checkout
# offers and revokes waiting for answers that the phone's reader delivers, and
# a checkout handed to the phone simulator and reclaimed from it; the
# companion session's sends from many threads, live sessions, the phone's
# commands and voice clips, the sleep guard; a bundle pulled from the phone
# simulator on the puller's own threads; and a snapshot whose staged pages
# are written out while its copy pauses.
# Exits non-zero when a test fails or ThreadSanitizer reports anything, in
# the test program or in a process it starts. Not part of ./test.sh: it needs a build tree of its own.
#
#   scripts/run-tsan.sh [gtest filter]
#
# CORVANE_TSAN_BUILD names the build tree (build-tsan), CORVANE_TSAN_JOBS the
# build's parallel jobs (one per core). The third-party libraries are taken
# from, or stored into, the same cache as a normal build's: they are compiled
# exactly as there, without instrumentation.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${CORVANE_TSAN_BUILD:-build-tsan}
[[ $build == /* ]] || build=$root/$build
jobs=${CORVANE_TSAN_JOBS:-$(nproc)}
downloads=ModelDownloadTest.ACancelReachesTheCallsWaitingForTheirTurn:ModelDownloadTest.TwoCallsDownloadInTurnAndACancelStopsOnlyTheRunningOne
downloads+=:AiGenerationTest.StartingWhileARunGoesStartsNoSecondOne:AiGenerationTest.TwoStartsAtOnceRunOneAdapterFetch
downloads+=:AiGenerationTest.DeletingTheBaseWhileItsAdapterIsFetchedIsRefusedUntilTheFetchEnds
companion=CredentialLane.*:FullCeremony.KeychainThatNeverAnswersIsThePersistFailureAtTheDeadline
companion+=:CheckoutAcks.*:CheckoutSend.*:CheckoutThroughThePhone.*:Reconciliation.*
companion+=:CompanionSession.*:LiveSession.*:PhoneCommands.*:SleepGuard.*:VoiceClips.*:BundlePullThroughThePhone.*
snapshots=SnapshotWriterTest.PagesReachTheStagedFileWhileTheCopyPauses:SnapshotWriterTest.ACopyThatStartsOverAfterWritesIsWholeAndCurrent
filter=${1:-PackRace.*:ServingChoiceTest.*:EndServingRequestTest.*:PromptFrame.*:PackStoreSlots.*:EngineTest.*:EngineTest/StopGraceTest.*:BridgeSupervisor.*:$downloads:$companion:$snapshots}

# Configured anew when the tree is missing or was not configured with it.
if [[ ! -f $build/build.ninja ]] || ! grep -qx 'CORVANE_SANITIZE:STRING=thread' "$build/CMakeCache.txt"; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # The test list is read when CTest runs, not after each link: this tree's
  # program is only ever started by this script.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=thread \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST "${launcher[@]}"
fi
cmake --build "$build" --target corvane_tests -j "$jobs"

# Each process writes its reports to a file of its own in this folder: the
# test program, and any process that a test starts.
reports=$build/tsan-reports
rm -rf -- "$reports"
mkdir -p "$reports" "$build/test-tmp"
status=0
# GLib's slice allocator hands memory between threads in ways the sanitizer
# cannot see (GLib is not instrumented): its blocks come from malloc instead,
# and what GLib does inside itself is left out (scripts/tsan-suppressions.txt).
env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 log_path=$reports/report suppressions=$root/scripts/tsan-suppressions.txt" \
  G_SLICE=always-malloc CORVANE_TEST_TMP="$build/test-tmp" \
  "$build/native/corvane_tests" --gtest_filter="$filter" || status=$?

shopt -s nullglob
found=("$reports"/report.*)
if ((${#found[@]})); then
  cat -- "${found[@]}"
  echo "ThreadSanitizer: ${#found[@]} process(es) reported; the reports are in $reports"
  exit 1
fi
if ((status != 0)); then
  echo "the tests failed (exit status $status)"
  exit "$status"
fi
echo "ThreadSanitizer: no reports"
