#!/usr/bin/env bash
# Builds the claim and prose checks, with the record reader in front of them,
# with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (clang 16 or
# newer: the standard library's std::expected needs its concepts) and fuzzes
# them.
#   native/validation/fuzz/run.sh [seconds, default 300] [more libFuzzer flags]
# Needs the Debian packages clang-16 and libclang-rt-16-dev. The build and
# the corpus go to build/validation-fuzz.
set -euo pipefail
cd "$(dirname "$0")/../../.."
seconds=${1:-300}
shift || true
CXX=${CXX:-clang++-16}
out=build/validation-fuzz
mkdir -p "$out/corpus"

# The checks without their command bindings (those need the whole dispatcher).
checks=()
for f in native/validation/*.cpp; do [[ $f == *_commands.cpp ]] || checks+=("$f"); done
sources=(native/analysis/*.cpp "${checks[@]}" native/prompts/activity_spans.cpp native/prompts/wording.cpp
  native/commands/json_reader.cpp native/commands/json_writer.cpp native/records/json_reason.cpp
  native/validation/fuzz/checks_fuzz.cpp)
# libstdc++ 12 offers std::expected only when the compiler announces the
# concepts of C++20 in full; clang 16 has them but announces an older value.
"$CXX" -std=c++2b -O1 -g -Wno-macro-redefined -D__cpp_concepts=202002L -DSPDLOG_FMT_EXTERNAL \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Inative "${sources[@]}" -lfmt -lpcre2-8 -licuuc -o "$out/checks_fuzz"

# Seeds: inputs of both checks that reach every step.
seed() { printf '%s' "$2" > "$out/corpus/seed-$1.json"; }
seed narrative '{"claims":[{"claim":"At 0:05 he sat down shortly after because he was upset; it proves 3","source":"s","type":"temporal","noteIndices":[1,2],"quote":"0:05 \u2014 Sat [0:05]"},{"claim":"x","source":"s","type":"interpretive"}],"narrativeEntries":[{"elapsed":5,"text":"Sat \"right after\" gotta go","tags":["Escape"]},{"elapsed":300,"wallSec":301,"text":"Stood 3"}],"sessionNotes":"notes 4","narrativeStats":{"totalEntries":2,"tagCounts":{"a":1}},"resolvedElapsedSec":1230,"observationDate":"May 1, 2025","observationTime":"9:00 to 9:30 AM"}'
seed log '{"claims":[{"claim":"Rocking occurred 4 times, then always","source":"s","type":"temporal","noteIndices":[1,2],"quote":"(\"rock\") and (\"spin\")"},{"claim":"25% percent count","source":"s","type":"quantitative"}],"stats":[{"occurred":4,"pct":"25"}],"logEntries":[{"text":"rock","interval":1},{"text":"b","interval":20}],"abcEntries":[{"behaviorDescription":"spin"}],"fbaAnalysis":{"Rocking":{"functionEvidence":{"automatic":{"count":2,"confidence":"strong"}},"consequenceProbabilities":[{"tag":"x"}]}}}'
seed prose '{"prose":"At 9:05:30 she sat. Then 9:06 and 1:05! \"Stop. Now.\" 3.50 left\u2019s 9:055.","narrativeEntries":[{"elapsed":65,"wallSec":66,"text":"9:05:45 x 3.5"}],"sessionNotes":"n","narrativeStats":{"totalEntries":2},"resolvedElapsedSec":1200,"observationDate":"May 1, 2025","observationTime":"11:50 to 12:10 AM","activityLog":[{"activity":"a","startElapsed":0,"endElapsed":60},{"activity":"other","text":"Recess 2","startElapsed":60,"endElapsed":120}],"activitySet":[{"id":"a","full":"Art 1"}]}'

ASAN_OPTIONS=detect_leaks=1 "$out/checks_fuzz" "$out/corpus" -max_total_time="$seconds" -max_len=8192 \
  -print_final_stats=1 "$@"
