#!/usr/bin/env bash
# The audio engine's long-form transcription of a generated clip (60 s of
# espeak-ng speech) against whisper.cpp's own command-line tool on the same
# model, the same thread count and the same cores, both decoding greedily
# without temperature fallback (the engine's settings). Wall time of the whole
# process each, model load included, over RUNS alternating runs. The machine
# may be shared: the fastest run of each (the one least disturbed) is the
# figure compared, the medians are shown beside it.
#
# The generated model writes one sentence per 30 s window (--says), so both
# programs decode the same few tokens and the figure compares the work on the
# sound (the encoder, the windows) rather than how long two random decoders
# happen to ramble.
#
#   cmake -S . -B build -DCORVANE_BUILD_BENCHMARKS=ON
#   cmake --build build --target whisper-cli corvane-audio corvane-tiny-whisper-model
#   bench/transcription_vs_cli.sh [build folder]
#
# Environment: THREADS (4), CORES (the cores to pin both to, default 3-6),
# RUNS (5), SECONDS_OF_SPEECH (60), MODEL_SHAPE ("512 8 6": width, heads and
# layers of the generated model; 512 8 6 is the shape of Whisper's base model).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
threads=${THREADS:-4}
cores=${CORES:-3-6}
runs=${RUNS:-5}
shape=${MODEL_SHAPE:-512 8 6}
duration=${SECONDS_OF_SPEECH:-60}

engine=$build/native/corvane-audio
cli=$build/bench/whisper-cli
generator=$build/helpers/tiny_whisper_model/corvane-tiny-whisper-model
for tool in "$engine" "$cli" "$generator"; do
  [[ -x $tool ]] || { echo "missing $tool: build the benchmark targets first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/models/whisper"
model=$work/models/whisper/ggml-medium.en.bin
# shellcheck disable=SC2086
"$generator" "$model" $shape --says "The interview went on."
echo "model: generated, shape $shape, $(stat -c %s "$model") bytes"

# The speech: espeak-ng reads a paragraph, looped and cut to $duration s, 16 kHz mono.
espeak-ng -w "$work/speech.wav" "The teacher said the student finished the reading task, then asked for help with the next one. \
We talked about the morning routine, the transition after recess, and what happens when the work gets hard."
ffmpeg -nostdin -loglevel error -stream_loop -1 -i "$work/speech.wav" -t "$duration" -ac 1 -ar 16000 -c:a pcm_s16le \
  -y "$work/clip.wav"

request=$(printf '{"type":"transcribe","audio_path":"%s","model_dir":"%s"}' "$work/clip.wav" "$work/models")
run_engine() {
  printf '%s\n{"type":"shutdown"}\n' "$request" |
    CORVANE_AUDIO_THREADS=$threads taskset -c "$cores" "$engine" > "$work/engine.out" 2> /dev/null
  grep -q '"type":"transcript"' "$work/engine.out" || { echo "the engine gave no transcript" >&2; exit 1; }
}
run_cli() {
  # -mc 0: no earlier window's text as a prompt, as the engine (no_context).
  taskset -c "$cores" "$cli" -m "$model" -f "$work/clip.wav" -t "$threads" -l en -bs 1 -nf -np -mc 0 > /dev/null 2>&1
}
seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fastest() { sort -g | head -1; }

run_engine
run_cli # warm both once (page cache)
ours=()
theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(seconds_of run_engine)")
  theirs+=("$(seconds_of run_cli)")
done
ours_median=$(printf '%s\n' "${ours[@]}" | median)
theirs_median=$(printf '%s\n' "${theirs[@]}" | median)
ours_best=$(printf '%s\n' "${ours[@]}" | fastest)
theirs_best=$(printf '%s\n' "${theirs[@]}" | fastest)
echo "corvane-audio: ${ours[*]} s (fastest $ours_best, median $ours_median)"
echo "whisper-cli:   ${theirs[*]} s (fastest $theirs_best, median $theirs_median)"
printf 'speed of ours relative to theirs (their time / our time): fastest runs %.3f, medians %.3f\n' \
  "$(echo "$theirs_best / $ours_best" | bc -l)" "$(echo "$theirs_median / $ours_median" | bc -l)"
