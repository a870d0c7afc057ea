#!/usr/bin/env bash
# The three kinds of download against curl on the same file from the same
# server, nginx on loopback over HTTPS, each kind and curl taking turns
# (the order swapped every round): a model download (corvane_download_driver:
# ranged chunks into the part file, checkpoints, the digest following the
# chunks, the final sync and the publish), a speech-model download
# (corvane_speech_download_driver: one stream into the staging folder, synced,
# checked and renamed into place) and an artifact download (an adapter or a
# prompt pack: one stream into its ".part" file, synced, checked and
# renamed). curl fetches the same URL into a file that is then synced, so that
# both copies are as durable. Every run starts from an empty folder after a
# sync. Prints each round with the load average, then per kind the median of
# the rounds' ratios curl-and-sync time ÷ ours (above 1: ours is faster), its
# p25–p75 and the medians of both times.
#
#   bench/downloads_vs_curl.sh DIR [rounds] [MiB]    default 5 rounds of 1536 MiB
#
# Run from a configured tree (CORVANE_BUILD_DIR, default build) after
# building corvane_download_driver and corvane_speech_download_driver. DIR
# needs three times the file's size free; it is emptied at the end
# (CORVANE_BENCH_KEEP_FILES=1 keeps the served file for the next run).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${CORVANE_BUILD_DIR:-build}")
model_driver=$build/native/downloads/tools/corvane_download_driver
speech_driver=$build/native/audio/tools/corvane_speech_download_driver
dir=$(realpath -m "${1:?folder}")
rounds=${2:-5}
mib=${3:-1536}
size=$((mib * 1048576))
mkdir -p "$dir/www" "$dir/ours" "$dir/theirs"
file=$dir/www/bench.bin
if [[ ! -f $file || $(stat -c %s "$file") != "$size" ]]; then
  head -c "$size" /dev/urandom >"$file.tmp"
  mv "$file.tmp" "$file"
fi
sha=$(sha256sum "$file" | cut -d' ' -f1)
results=$dir/results.txt
: >"$results"

source bench/loopback_https.sh
start_loopback_https "$dir" 4
clean_up() {
  kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$dir/ours" "$dir/theirs" "$dir/nginx" "$dir/ca"
  [[ ${CORVANE_BENCH_KEEP_FILES:-0} == 1 ]] || rm -rf "$dir/www"
}
trap clean_up EXIT
url=https://127.0.0.1:$port/files/bench.bin
cat >"$dir/catalogue.json" <<JSON
[{"id": "whisper-small-en", "role": "voice_notes",
  "artifacts": [{"primary_url": "$url", "mirror_url": "", "relative_path": "whisper/ggml-small.en.bin",
                 "sha256": "$sha", "size_bytes": $size}]}]
JSON

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
fresh() {
  rm -rf "$dir/ours" "$dir/theirs"
  mkdir -p "$dir/ours" "$dir/theirs"
  sync
}
ours() {
  local kind=$1 out=$dir/driver.out started
  fresh
  started=$(now)
  case $kind in
    model) "$model_driver" "$dir/ours" bench bench.gguf "$url" "$size" "$sha" "$ca/ca.pem" >"$out" ;;
    speech) "$speech_driver" "$dir/ours" "$dir/catalogue.json" "$ca/ca.pem" whisper-small-en >"$out" ;;
    artifact) "$model_driver" artifact "$dir/ours" "$url" "$size" "$sha" "$ca/ca.pem" >"$out" ;;
  esac
  local took
  took=$(elapsed "$started" "$(now)")
  tail -1 "$out" | grep -q '"done":true' || { echo "the $kind download failed: $(tail -1 "$out")" >&2; exit 1; }
  echo "$took"
}
curl_and_sync() {
  local started
  fresh
  started=$(now)
  curl -s --cacert "$ca/ca.pem" -o "$dir/theirs/bench.bin" "$url"
  sync "$dir/theirs/bench.bin"
  elapsed "$started" "$(now)"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  for kind in model speech artifact; do
    if ((round % 2)); then
      o=$(ours "$kind"); c=$(curl_and_sync)
    else
      c=$(curl_and_sync); o=$(ours "$kind")
    fi
    echo "$kind $o $c" >>"$results"
    echo "round $round $kind (load $(cut -d' ' -f1-3 /proc/loadavg)): ours ${o}s, curl and sync ${c}s, ratio $(awk -v o="$o" -v c="$c" 'BEGIN {printf "%.2f", c / o}')"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$results" "$mib" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
mib = float(sys.argv[2])
def quartiles(values):
    ordered = sorted(values)
    if len(ordered) < 2: return ordered[0], ordered[0]
    q = statistics.quantiles(ordered, n=4, method="inclusive")
    return q[0], q[2]
print(f"{'kind':9} {'rounds':>6} {'ratio (curl+sync / ours)':>25} {'p25-p75':>12} {'ours':>17} {'curl+sync':>17}")
for kind in ("model", "speech", "artifact"):
    mine = [(float(o), float(c)) for k, o, c in rows if k == kind]
    ratios = [c / o for o, c in mine]
    low, high = quartiles(ratios)
    o = statistics.median(x for x, _ in mine)
    c = statistics.median(y for _, y in mine)
    print(f"{kind:9} {len(mine):>6} {statistics.median(ratios):>25.2f} {low:>5.2f}-{high:<6.2f} "
          f"{o:>6.2f}s {mib / o:>5.0f} MiB/s {c:>6.2f}s {mib / c:>5.0f} MiB/s")
PY
