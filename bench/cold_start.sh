#!/usr/bin/env bash
# Cold start to the roster's text painted: corvane against a bare WebKitGTK
# window with the same header bar showing one line of text where the roster's
# heading stands (bench/bare_webview.c). The two programs take turns so that
# drift of the machine hits both. Prints every run and the medians with their
# ratio.
#   bench/cold_start.sh [runs] [first|later]   (default 10 first; run from a built tree)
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

# One unmeasured start of each warms the disk cache for both.
time_one "${corvane[@]}" >/dev/null
time_one "${bare[@]}" >/dev/null

a=() b=()
for ((i = 1; i <= runs; i++)); do
  # The order within a pair alternates as well.
  if ((i % 2)); then
    ta=$(time_one "${corvane[@]}"); tb=$(time_one "${bare[@]}")
  else
    tb=$(time_one "${bare[@]}"); ta=$(time_one "${corvane[@]}")
  fi
  echo "run $i: corvane ${ta:-no text} ms, bare WebKitGTK ${tb:-no text} ms"
  # Pairs count only whole, so that both medians come from the same runs.
  if [[ -n $ta && -n $tb ]]; then a+=("$ta"); b+=("$tb"); fi
done
if ((${#a[@]} == 0)); then
  echo "no run showed text in both programs" >&2
  exit 1
fi
ma=$(printf '%s\n' "${a[@]}" | median)
mb=$(printf '%s\n' "${b[@]}" | median)
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median time to the roster's text, $kind start (${#a[@]} of $runs pairs): corvane $ma ms, bare WebKitGTK $mb ms," \
  "ratio $(awk -v a="$ma" -v b="$mb" 'BEGIN {printf "%.2f", a / b}')"
