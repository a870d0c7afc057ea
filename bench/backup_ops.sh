#!/usr/bin/env bash
# Snapshot, backup, restore and snapshot-list operations as whole processes
# (corvane_db_driver, start-up open included), each against cp (or cat) of the
# same bytes, run in turn so that drift of the machine hits both. Prints every
# run's wall seconds and peak resident memory, then min/median/max of each
# side and the median of the per-pair ratios. Peak memory is also given above
# the idle driver (the start-up open and nothing else) on the same folder.
#
#   bench/backup_ops.sh prepare DIR        builds the folders (about 1.6 GB; several minutes)
#   bench/backup_ops.sh run DIR [runs]     default 5 runs of each pair
#
# DIR/big: a 200 MB live database; DIR/mid: a 100 MB one with a passphrase
# backup and a keyed copy of it to restore; DIR/many: a live database with 15
# manual snapshots of 50 MB. Run from a built tree (CORVANE_BUILD_DIR, default
# build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CORVANE_BUILD_DIR:-build}
driver=$(realpath "$build/native/db/tools/corvane_db_driver")
mode=${1:?prepare or run}
dir=$(realpath -m "${2:?folder}")
runs=${3:-5}
pass="$dir/passphrase"

prepare() {
  mkdir -p "$dir"
  printf '%s' 'benchmark passphrase — ünïcødé' >"$pass"
  rm -rf "$dir/big" "$dir/mid" "$dir/many"
  mkdir -p "$dir/big/data" "$dir/mid/data" "$dir/many/data" "$dir/out"
  "$driver" init "$dir/big/data" "$dir/big/key" 200 >/dev/null
  "$driver" init "$dir/mid/data" "$dir/mid/key" 100 >/dev/null
  "$driver" backup "$dir/mid/data" "$dir/mid/key" "$dir/mid/backup-passphrase.db" "$pass" >/dev/null
  cp "$dir/mid/data/corvane.db" "$dir/mid/backup-keyed.db"
  "$driver" init "$dir/many/data" "$dir/many/key" 50 >/dev/null
  for _ in $(seq 15); do
    "$driver" snapshot "$dir/many/data" "$dir/many/key" >/dev/null
    sleep 1 # one name per second
  done
  ls -la "$dir"/*/data/corvane.db "$dir/many/data/snapshots" | sed 's/^/  /'
}

# Runs "$@" once; prints "seconds peak_kib".
measure() {
  local file
  file=$(mktemp)
  /usr/bin/time -o "$file" -f '%e %M' "$@" >/dev/null 2>&1 || true
  tail -1 "$file"
  rm -f "$file"
}

stats() { # numbers on stdin -> "min median max"
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f %.3f %.3f", a[1], m, a[NR]}'
}

# pair NAME "A command" "B command" [cleanup command]
pair() {
  local name=$1 a=$2 b=$3 cleanup=${4:-true}
  local as=() bs=() am=() ratios=()
  for i in $(seq "$runs"); do
    read -r at amem < <(measure sh -c "$a")
    eval "$cleanup"
    read -r bt _ < <(measure sh -c "$b")
    as+=("$at"); bs+=("$bt"); am+=("$amem")
    ratios+=("$(awk -v x="$at" -v y="$bt" 'BEGIN {printf "%.2f", x / y}')")
    echo "  $name run $i: ${at}s (peak ${amem} KiB) vs ${bt}s"
  done
  echo "$name: driver s $(printf '%s\n' "${as[@]}" | stats) | baseline s $(printf '%s\n' "${bs[@]}" | stats)" \
    "| ratio median $(printf '%s\n' "${ratios[@]}" | stats | cut -d' ' -f2)" \
    "| peak KiB $(printf '%s\n' "${am[@]}" | stats)"
}

idle_peak() { # folder key -> median peak KiB of the start-up open alone
  local peaks=()
  for _ in 1 2 3; do peaks+=("$(measure "$driver" open "$1" "$2" | cut -d' ' -f2)"); done
  printf '%s\n' "${peaks[@]}" | stats | cut -d' ' -f2
}

run() {
  local big=$dir/big mid=$dir/mid many=$dir/many
  echo "idle peak KiB: big $(idle_peak "$big/data" "$big/key"), mid $(idle_peak "$mid/data" "$mid/key")," \
    "many $(idle_peak "$many/data" "$many/key")"
  pair "snapshot 200 MB" "$driver snapshot $big/data $big/key" \
    "cp $big/data/corvane.db $dir/out/cp.db" "rm -f $big/data/snapshots/manual-*.db"
  pair "backup with rekey 200 MB" "$driver backup $big/data $big/key $dir/out/backup.db $pass" \
    "cp $big/data/corvane.db $dir/out/cp.db"
  pair "restore 100 MB (keyed copy)" "$driver restore $mid/data $mid/key $mid/backup-keyed.db" \
    "cp $mid/backup-keyed.db $dir/out/cp.db" "rm -f $mid/data/snapshots/prerestore-*.db"
  pair "restore 100 MB (passphrase backup)" "$driver restore $mid/data $mid/key $mid/backup-passphrase.db $pass" \
    "cp $mid/backup-passphrase.db $dir/out/cp.db" "rm -f $mid/data/snapshots/prerestore-*.db"
  pair "list 15 snapshots of 50 MB" "$driver list $many/data $many/key" \
    "sh -c 'cat $many/data/snapshots/*.db >/dev/null'"
  rm -f "$dir/out/cp.db" "$dir/out/backup.db"
}

case $mode in
  prepare) prepare ;;
  run) run ;;
  *) echo "unknown mode $mode (prepare or run)" >&2; exit 2 ;;
esac
