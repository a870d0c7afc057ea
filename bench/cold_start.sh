#!/usr/bin/env bash
# Cold start to first paint: corvane against a bare WebKitGTK window showing
# the same built page. Each run starts from empty data, state and cache
# folders; the two programs take turns so that drift of the machine hits both.
# Prints every run and the medians with their ratio.
#   bench/cold_start.sh [runs]      (default 10; run from a built tree)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
build=${CORVANE_BUILD_DIR:-build}

if [[ -z ${CORVANE_IN_SESSION:-} ]]; then
  exec scripts/with-desktop-session.sh "$0" "$@"
fi

probe=$build/bench/first_paint_probe
corvane=(env "$build/native/corvane")
bare=(env "$build/bench/bare_webview" "$build/web/dist")

time_one() {
  local home
  home=$(mktemp -d)
  HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CACHE_HOME=$home/cache \
    XDG_CONFIG_HOME=$home/config "$probe" 20000 -- "$@" 2>/dev/null
  rm -rf "$home"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# One unmeasured start of each warms the disk cache for both.
time_one "${corvane[@]}" >/dev/null || true
time_one "${bare[@]}" >/dev/null || true

a=() b=()
for ((i = 1; i <= runs; i++)); do
  a+=("$(time_one "${corvane[@]}")")
  b+=("$(time_one "${bare[@]}")")
  echo "run $i: corvane ${a[-1]} ms, bare WebKitGTK ${b[-1]} ms"
done
ma=$(printf '%s\n' "${a[@]}" | median)
mb=$(printf '%s\n' "${b[@]}" | median)
echo "median first paint: corvane $ma ms, bare WebKitGTK $mb ms, ratio $(awk -v a="$ma" -v b="$mb" 'BEGIN {printf "%.2f", a / b}')"
