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
#   bench/backup_ops.sh caseload DIR [runs]  the storage rows of Settings on a 151 MB caseload (below)
#
# DIR/big: a 200 MB live database; DIR/mid: a 100 MB one with a passphrase
# backup and a keyed copy of it to restore; DIR/many: a live database with 15
# manual snapshots of 50 MB. Run from a built tree (CORVANE_BUILD_DIR, default
# build). With CORVANE_COMPARE_DRIVER set to another build's driver (main's,
# say), "caseload" also runs that driver's "Back up now" in every turn, between
# this build's and cp + sync, and gives each build's ratio to the same cp + sync.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CORVANE_BUILD_DIR:-build}
driver=$(realpath "$build/native/db/tools/corvane_db_driver")
compare=${CORVANE_COMPARE_DRIVER:+$(realpath "$CORVANE_COMPARE_DRIVER")}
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

# The operation's own seconds as the driver reports them (the start-up open
# left out); "failed" when it failed.
op_seconds() {
  "$@" 2>/dev/null | awk '/^seconds/ {print $2; found=1} END {if (!found) print "failed"}'
}

# "seconds paused": the operation's seconds and how long its page copies
# paused, as the clock measured the pauses.
op_seconds_paused() {
  "$@" 2>/dev/null | awk '/^seconds/ {s=$2} /^paused/ {p=$2} END {if (s == "") print "failed 0"; else print s, p}'
}

wall() { # seconds of a command run by sh, process start included
  measure sh -c "$1" | cut -d' ' -f1
}

# The storage rows of Settings on a caseload of 151 MB (2,000 students, 40
# events per session, every session index filled), each run taking turns
# with its baseline:
# - "Back up now" (a manual snapshot, checked): its time less the pacing the
#   copy must keep (a 25 ms pause after every 64 pages but the last), against
#   cp + sync of the same file;
# - restore of that snapshot from Settings (pre-restore snapshot included),
#   against cp of the same file;
# - the snapshot list of four such snapshots in a freshly started process,
#   with the checks kept by earlier launches and without them (as every
#   launch listed before the checks were kept), against reading one of the
#   four files once (cat).
caseload() {
  local c=$dir/caseload
  if [[ ! -f $c/data/corvane.db ]]; then
    rm -rf "$c"
    mkdir -p "$c/data"
    "$driver" init "$c/data" "$c/key" 151 caseload >/dev/null
  fi
  mkdir -p "$dir/out"
  local db=$c/data/corvane.db snaps=$c/data/snapshots
  local size pages pacing
  size=$(stat -c %s "$db")
  pages=$((size / 4096))
  pacing=$(awk -v p="$pages" 'BEGIN {s = int((p + 63) / 64); printf "%.3f", (s - 1) * 0.025}')
  echo "caseload: $(du -m "$db" | cut -f1) MB, $pages pages, prescribed pacing ${pacing}s; load $(cut -d' ' -f1-3 /proc/loadavg)"

  local backup=() backup_base=() restore=() restore_base=() ratios=() wratios=() rratios=()
  local other=() oratios=() owratios=() vs_other=()
  for i in $(seq "$runs"); do
    rm -f "$snaps"/manual-*.db "$snaps"/prerestore-*.db
    local t b
    local paused
    read -r t paused < <(op_seconds_paused "$driver" snapshot "$c/data" "$c/key")
    local ot="" opaused=""
    if [[ -n $compare ]]; then
      local ours
      ours=$(cd "$snaps" && ls manual-*.db)
      read -r ot opaused < <(op_seconds_paused "$compare" snapshot "$c/data" "$c/key")
      # The compared driver's snapshot goes; this build's stays for the restore.
      for f in "$snaps"/manual-*.db; do
        [[ $(basename "$f") == "$ours" ]] || rm -f "$f"
      done
    fi
    b=$(wall "cp $db $dir/out/cp.db && sync $dir/out/cp.db")
    rm -f "$dir/out/cp.db"
    backup+=("$t"); backup_base+=("$b")
    ratios+=("$(awk -v t="$t" -v p="$pacing" -v b="$b" 'BEGIN {printf "%.2f", (t - p) / b}')")
    wratios+=("$(awk -v t="$t" -v p="$paused" -v b="$b" 'BEGIN {printf "%.2f", (t - p) / b}')")
    echo "  back up now run $i: ${t}s (less prescribed pacing $(awk -v t="$t" -v p="$pacing" 'BEGIN {printf "%.3f", t - p}')s," \
      "less the pauses as taken (${paused}s) $(awk -v t="$t" -v p="$paused" 'BEGIN {printf "%.3f", t - p}')s) vs cp+sync ${b}s;" \
      "load $(cut -d' ' -f1 /proc/loadavg)"
    if [[ -n $compare ]]; then
      other+=("$ot")
      oratios+=("$(awk -v t="$ot" -v p="$pacing" -v b="$b" 'BEGIN {printf "%.2f", (t - p) / b}')")
      owratios+=("$(awk -v t="$ot" -v p="$opaused" -v b="$b" 'BEGIN {printf "%.2f", (t - p) / b}')")
      vs_other+=("$(awk -v t="$t" -v o="$ot" -v p="$pacing" 'BEGIN {printf "%.2f", (t - p) / (o - p)}')")
      echo "    compared driver: ${ot}s (less prescribed pacing $(awk -v t="$ot" -v p="$pacing" 'BEGIN {printf "%.3f", t - p}')s," \
        "less the pauses as taken (${opaused}s) $(awk -v t="$ot" -v p="$opaused" 'BEGIN {printf "%.3f", t - p}')s)"
    fi
    local snap
    snap=$(cd "$snaps" && ls manual-*.db | head -1)
    t=$(op_seconds "$driver" restore-snapshot "$c/data" "$c/key" "$snap")
    b=$(wall "cp $snaps/$snap $dir/out/cp.db")
    rm -f "$dir/out/cp.db"
    restore+=("$t"); restore_base+=("$b")
    rratios+=("$(awk -v t="$t" -v b="$b" 'BEGIN {printf "%.1f", t / b}')")
    echo "  restore run $i: ${t}s vs cp ${b}s"
  done
  echo "back up now: s $(printf '%s\n' "${backup[@]}" | stats) | cp+sync s $(printf '%s\n' "${backup_base[@]}" | stats)" \
    "| (less prescribed pacing) / (cp+sync) median $(printf '%s\n' "${ratios[@]}" | stats | cut -d' ' -f2)" \
    "| (less pauses as taken) / (cp+sync) median $(printf '%s\n' "${wratios[@]}" | stats | cut -d' ' -f2) (target <= 3)"
  if [[ -n $compare ]]; then
    echo "back up now, compared driver: s $(printf '%s\n' "${other[@]}" | stats)" \
      "| (less prescribed pacing) / (cp+sync) median $(printf '%s\n' "${oratios[@]}" | stats | cut -d' ' -f2)" \
      "| (less pauses as taken) / (cp+sync) median $(printf '%s\n' "${owratios[@]}" | stats | cut -d' ' -f2)" \
      "| this build / compared, less prescribed pacing, median $(printf '%s\n' "${vs_other[@]}" | stats | cut -d' ' -f2)"
  fi
  echo "restore: s $(printf '%s\n' "${restore[@]}" | stats) | cp s $(printf '%s\n' "${restore_base[@]}" | stats)" \
    "| ratio median $(printf '%s\n' "${rratios[@]}" | stats | cut -d' ' -f2) (target <= 30 s)"

  # Four snapshots for the list: the one left by the last run and three more.
  rm -f "$snaps"/prerestore-*.db
  while (($(ls "$snaps"/manual-*.db 2>/dev/null | wc -l) < 4)); do
    "$driver" snapshot "$c/data" "$c/key" >/dev/null
    sleep 1 # one name per second
  done
  local kept=() unkept=() base=()
  "$driver" list "$c/data" "$c/key" >/dev/null 2>&1 # the checks of all four kept
  for i in $(seq "$runs"); do
    local k u b one
    k=$(op_seconds "$driver" list "$c/data" "$c/key")
    one=$(ls "$snaps"/manual-*.db | head -1)
    b=$(wall "cat $one >/dev/null")
    cp "$snaps/snapshot-checks.json" "$dir/out/checks.json"
    rm -f "$snaps/snapshot-checks.json"
    u=$(op_seconds "$driver" list "$c/data" "$c/key")
    mv "$dir/out/checks.json" "$snaps/snapshot-checks.json"
    kept+=("$k"); unkept+=("$u"); base+=("$b")
    echo "  list run $i: ${k}s with kept checks, ${u}s without, vs cat of one file ${b}s"
  done
  echo "list of 4: kept checks s $(printf '%s\n' "${kept[@]}" | stats) | without s $(printf '%s\n' "${unkept[@]}" | stats)" \
    "| cat of one s $(printf '%s\n' "${base[@]}" | stats) (target <= 0.2 s)"
  rm -f "$snaps"/manual-*.db "$snaps"/snapshot-checks.json
}

case $mode in
  prepare) prepare ;;
  run) run ;;
  caseload) caseload ;;
  *) echo "unknown mode $mode (prepare, run or caseload)" >&2; exit 2 ;;
esac
