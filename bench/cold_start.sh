#!/usr/bin/env bash
# Cold start to the roster's text painted: corvane against a bare WebKitGTK
# window with the same header bar showing one line of text where corvane's
# text is looked for (bench/bare_webview.c). The two programs take turns so
# that drift of the machine hits both. Prints every run and the medians with
# their ratio.
#   bench/cold_start.sh [runs] [caseload|first|later]   (default 10 caseload; run from a built tree)
#   CORVANE_COLD_START_PHASES=1 also gives, per program, the median time to
#   its window being mapped and to its first drawn frame.
#   CORVANE_BASELINE=<an older build's corvane> adds that build to every round,
#   so that before and after are timed in the same run against the same bare
#   window.
# "caseload": what a practitioner waits for every morning. Every run starts
# from a copy of the folders of a user who has passed onboarding and keeps
# CORVANE_COLD_START_STUDENTS students (40 unless set; bench/prepare_caseload.mjs
# makes them through the window), and the time is taken when the first
# student's name shows in the roster's first row; the bare window shows its
# one line (a name) in the same place. "first": every run starts from empty
# data, state and cache folders, so corvane creates and migrates its
# databases and shows its first screen (a first start); "later": every run
# starts from a copy of the folders one earlier start left behind. The last
# two time the first text at the page's top left.
#
# Under load: no GL shader cache is written (MESA_SHADER_CACHE_DISABLE), so
# nothing is still being written into a run's folder when it is removed; a
# folder that cannot be removed at once is retried and then left behind with
# a note; a run that shows no text within the time limit is reported and left
# out of the medians instead of ending the benchmark.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
kind=${2:-caseload}
students=${CORVANE_COLD_START_STUDENTS:-40}
build=${CORVANE_BUILD_DIR:-build}
timeout_ms=${CORVANE_COLD_START_TIMEOUT_MS:-60000}

if [[ -z ${CORVANE_IN_SESSION:-} ]]; then
  exec scripts/with-desktop-session.sh "$0" "$@"
fi

probe=("$build/bench/first_paint_probe")
[[ -n ${CORVANE_COLD_START_PHASES:-} ]] && probe+=(--phases)
corvane=("$build/native/corvane")
bare=("$build/bench/bare_webview")
if [[ $kind == caseload ]]; then
  # The roster's first row, in pixels below the page's top and from the
  # content's left edge: its avatar and the student's name, below the
  # list's heading row. The bare window's line stands in the same place.
  probe+=(--band 90,26,280,240)
  bare+=(326 96)
fi
export MESA_SHADER_CACHE_DISABLE=true

remove_home() {
  local home=$1
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$home" 2>/dev/null && return 0
    sleep 0.3
  done
  echo "note: could not remove $home; left behind" >&2
}

prepared=""
if [[ $kind == later ]]; then
  prepared=$(mktemp -d)
  HOME=$prepared XDG_DATA_HOME=$prepared/data XDG_STATE_HOME=$prepared/state XDG_CACHE_HOME=$prepared/cache \
    XDG_CONFIG_HOME=$prepared/config "${probe[@]}" "$timeout_ms" -- "${corvane[@]}" >/dev/null 2>&1 ||
    { echo "the preparing start showed no text" >&2; exit 1; }
  trap 'remove_home "$prepared"' EXIT
elif [[ $kind == caseload ]]; then
  prepared=$(mktemp -d)
  trap 'remove_home "$prepared"' EXIT
  CORVANE_BINARY=${corvane[0]} node bench/prepare_caseload.mjs "$prepared" "$students" >/dev/null 2>&1 ||
    { echo "the caseload could not be prepared" >&2; exit 1; }
  # The preparing start's web process may still be writing its caches.
  sleep 1
fi

# Prints the milliseconds to text, or nothing when the run failed.
time_one() {
  local home out
  home=$(mktemp -d)
  if [[ -n $prepared ]]; then cp -a "$prepared/." "$home/"; fi
  out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CACHE_HOME=$home/cache \
    XDG_CONFIG_HOME=$home/config "${probe[@]}" "$timeout_ms" -- "$@" 2>/dev/null) || out=""
  remove_home "$home"
  echo "$out"
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# One unmeasured start of each warms the disk cache for all.
time_one "${corvane[@]}" >/dev/null
time_one "${bare[@]}" >/dev/null

# The programs of a round: corvane, the bare window, and an older corvane when given.
names=(corvane "bare WebKitGTK")
programs=("${corvane[*]}" "${bare[*]}")
loads=()
if [[ -n ${CORVANE_BASELINE:-} ]]; then
  names+=("corvane before")
  programs+=("$CORVANE_BASELINE")
fi
if [[ -n ${CORVANE_BASELINE:-} ]]; then time_one "$CORVANE_BASELINE" >/dev/null; fi
declare -A times mapped drawn
kept=0
for ((i = 1; i <= runs; i++)); do
  # The order within a round turns every run, so that no program always goes first.
  count=${#programs[@]}
  line="run $i:"
  round=()
  for ((k = 0; k < count; k++)); do
    j=$(((k + i) % count))
    t=$(time_one ${programs[j]})
    if [[ $t == mapped* ]]; then
      read -r _ m _ f _ t <<<"$t"
      mapped[$j]+="$m "
      drawn[$j]+="$f "
    fi
    round[j]=$t
  done
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  whole=1
  for ((j = 0; j < count; j++)); do
    line+=" ${names[j]} ${round[j]:-no text} ms,"
    [[ -n ${round[j]} ]] || whole=0
  done
  echo "${line%,} (load ${loads[-1]})"
  # Rounds count only whole, so that every median comes from the same runs.
  if ((whole)); then
    kept=$((kept + 1))
    for ((j = 0; j < count; j++)); do times[$j]+="${round[j]} "; done
  fi
done
if ((kept == 0)); then
  echo "no run showed text in every program" >&2
  exit 1
fi
medians=()
for ((j = 0; j < ${#programs[@]}; j++)); do medians[j]=$(printf '%s\n' ${times[$j]} | median); done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); one-minute load over the rounds $(printf '%s\n' "${loads[@]}" | sort -n | head -1) to $(printf '%s\n' "${loads[@]}" | sort -n | tail -1)"
line="median time to the roster's text, $kind start ($kept of $runs rounds):"
for ((j = 0; j < ${#programs[@]}; j++)); do
  line+=" ${names[j]} ${medians[j]} ms"
  ((j == 1)) || line+=" ($(awk -v a="${medians[j]}" -v b="${medians[1]}" 'BEGIN {printf "%.2f", a / b}')x bare)"
  line+=","
done
echo "${line%,}"
if [[ -n ${CORVANE_COLD_START_PHASES:-} ]]; then
  for ((j = 0; j < ${#programs[@]}; j++)); do
    echo "${names[j]}: median window mapped $(printf '%s\n' ${mapped[$j]} | median) ms, first frame drawn $(printf '%s\n' ${drawn[$j]} | median) ms (all runs)"
  done
fi
# The spread of the ratio over the rounds: each round's corvane against the
# bare window of the same round.
for ((j = 0; j < ${#programs[@]}; j++)); do
  ((j == 1)) && continue
  ratios=$(paste <(printf '%s\n' ${times[$j]}) <(printf '%s\n' ${times[1]}) | awk '{printf "%.4f\n", $1 / $2}' | sort -n)
  count=$(echo "$ratios" | wc -l)
  pick() { echo "$ratios" | awk -v q="$1" -v n="$count" 'NR == int((n - 1) * q + 1.5) {print; exit}'; }
  echo "${names[j]} / bare per round: median $(pick 0.5), p25-p75 $(pick 0.25)-$(pick 0.75), $count rounds"
done
