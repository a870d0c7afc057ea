#!/usr/bin/env bash
# Cold start to the roster's text painted: corvane against a bare WebKitGTK
# window with the same header bar showing one line of text where the roster's
# heading stands (bench/bare_webview.c). The two programs take turns so that
# drift of the machine hits both. Prints every run and the medians with their
# ratio.
#   bench/cold_start.sh [runs] [first|later]   (default 10 first; run from a built tree)
#   CORVANE_BASELINE=<an older build's corvane> adds that build to every round,
#   so that before and after are timed in the same run against the same bare
#   window.
# "first": every run starts from empty data, state and cache folders, so
# corvane creates and migrates its databases (a first start); "later": every
# run starts from a copy of the folders one earlier start left behind, as
# every start after the first does.
#
# Under load: no GL shader cache is written (MESA_SHADER_CACHE_DISABLE), so
# nothing is still being written into a run's folder when it is removed; a
# folder that cannot be removed at once is retried and then left behind with
# a note; a run that shows no text within the time limit is reported and left
# out of the medians instead of ending the benchmark.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
kind=${2:-first}
build=${CORVANE_BUILD_DIR:-build}
timeout_ms=${CORVANE_COLD_START_TIMEOUT_MS:-60000}

if [[ -z ${CORVANE_IN_SESSION:-} ]]; then
  exec scripts/with-desktop-session.sh "$0" "$@"
fi

probe=$build/bench/first_paint_probe
corvane=("$build/native/corvane")
bare=("$build/bench/bare_webview")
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
    XDG_CONFIG_HOME=$prepared/config "$probe" "$timeout_ms" -- "${corvane[@]}" >/dev/null 2>&1 ||
    { echo "the preparing start showed no text" >&2; exit 1; }
  trap 'remove_home "$prepared"' EXIT
fi

# Prints the milliseconds to text, or nothing when the run failed.
time_one() {
  local home out
  home=$(mktemp -d)
  if [[ -n $prepared ]]; then cp -a "$prepared/." "$home/"; fi
  out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CACHE_HOME=$home/cache \
    XDG_CONFIG_HOME=$home/config "$probe" "$timeout_ms" -- "$@" 2>/dev/null) || out=""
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
if [[ -n ${CORVANE_BASELINE:-} ]]; then
  names+=("corvane before")
  programs+=("$CORVANE_BASELINE")
fi
if [[ -n ${CORVANE_BASELINE:-} ]]; then time_one "$CORVANE_BASELINE" >/dev/null; fi
declare -A times
kept=0
for ((i = 1; i <= runs; i++)); do
  # The order within a round turns every run, so that no program always goes first.
  count=${#programs[@]}
  line="run $i:"
  round=()
  for ((k = 0; k < count; k++)); do
    j=$(((k + i) % count))
    t=$(time_one ${programs[j]})
    round[j]=$t
  done
  whole=1
  for ((j = 0; j < count; j++)); do
    line+=" ${names[j]} ${round[j]:-no text} ms,"
    [[ -n ${round[j]} ]] || whole=0
  done
  echo "${line%,}"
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
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
line="median time to the roster's text, $kind start ($kept of $runs rounds):"
for ((j = 0; j < ${#programs[@]}; j++)); do
  line+=" ${names[j]} ${medians[j]} ms"
  ((j == 1)) || line+=" ($(awk -v a="${medians[j]}" -v b="${medians[1]}" 'BEGIN {printf "%.2f", a / b}')x bare)"
  line+=","
done
echo "${line%,}"
