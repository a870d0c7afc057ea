#!/usr/bin/env bash
# Builds the analysis record reader with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (clang 16 or newer: the standard library's
# std::expected needs its concepts) and fuzzes it.
#   native/analysis/fuzz/run.sh [seconds, default 300] [more libFuzzer flags]
# Needs the Debian packages clang-16 and libclang-rt-16-dev. The build and
# the corpus go to build/analysis-fuzz.
set -euo pipefail
cd "$(dirname "$0")/../../.."
seconds=${1:-300}
shift || true
CXX=${CXX:-clang++-16}
out=build/analysis-fuzz
mkdir -p "$out/corpus"

sources=(native/analysis/*.cpp native/commands/json_reader.cpp native/commands/json_writer.cpp
  native/records/json_reason.cpp native/analysis/fuzz/records_fuzz.cpp)
# libstdc++ 12 offers std::expected only when the compiler announces the
# concepts of C++20 in full; clang 16 has them but announces an older value.
"$CXX" -std=c++2b -O1 -g -Wno-macro-redefined -D__cpp_concepts=202002L \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Inative "${sources[@]}" -lfmt -o "$out/records_fuzz"

# Seeds: one valid text of each input record.
seed() { printf '%s' "$2" > "$out/corpus/seed-$1.json"; }
seed summary '{"config":{"studentName":"A","method":"ABC","behaviors":[{"name":"b"}]},"stats":[{"pct":1.5}],"logEntries":[{"text":"a","interval":3}],"abcEntries":[{"behaviors":["b"],"antecedent":{"tags":["x"]}}],"data":[[true,null]],"constraints":{"validated":[{"claim":"c","type":"event"}]},"shedLevel":3}'
seed digest '{"studentName":"A","date":"d","method":"FREQUENCY","duration":600,"behaviorRates":[["a",1.5,3]],"activityBreakdown":[{"activity":"m","timePct":50,"behaviorRates":[["a"]]}],"latencyEntries":[["b",1.5,false,0,1,2,3,"t"]]}'
seed hypothesis '["Ada",null,"b",null,[],4,2,[],"escape",null,"context_split",[{"anchor":"During math"}]]'
seed claims '{"claims":[{"claim":"c","source":"s","type":"temporal","noteIndices":[1],"quote":"q"}],"narrativeEntries":[[null,3,"t"]],"narrativeStats":{"tagCounts":{"a":1}}}'
seed cross '{"studentName":"A","phaseStats":[{"phase":"A","behaviors":[["b",1,2,0,3,4]]}],"abcChainData":[{"behavior":"b","total":3,"topChain":{"pair":"a"}}]}'
seed deep "{\"claims\":[],\"stats\":[$(printf '[%.0s' {1..300})1$(printf ']%.0s' {1..300})]}"
seed section '{"digest":{"behavior":"b","eventCount":1,"sessionCount":1,"settings":[],"slots":{"function":{"text":"t"}},"anchorIds":[],"qualitativeContext":{"sessionNotes":[{"notes":["n"]}]}}}'

ASAN_OPTIONS=detect_leaks=1 "$out/records_fuzz" "$out/corpus" -max_total_time="$seconds" -max_len=8192 \
  -print_final_stats=1 "$@"
