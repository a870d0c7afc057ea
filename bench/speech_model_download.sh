#!/usr/bin/env bash
# A speech-model download from nginx on loopback over HTTPS against curl on
# the same file, the two taking turns (ours, curl, ours, curl ...):
# corvane_speech_download_driver runs the product's download of one model
# (the ranged probe, the whole body streamed into the staging folder and
# hashed with SHA-256 on the way, the file synced, checked and renamed into
# place); curl fetches the same URL into a file, and then that file is synced
# so that both copies are as durable. Prints each round and the medians, with
# ours ÷ curl as throughput (curl's time over ours).
#
#   bench/speech_model_download.sh DIR [rounds] [MiB]    default 5 rounds of 1024 MiB
#
# Run from a configured tree (CORVANE_BUILD_DIR, default build) after building
# corvane_speech_download_driver. DIR needs twice the file's size free; it is
# emptied at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${CORVANE_BUILD_DIR:-build}")
driver=$build/native/audio/tools/corvane_speech_download_driver
dir=$(realpath -m "${1:?folder}")
rounds=${2:-5}
mib=${3:-1024}
size=$((mib * 1048576))
mkdir -p "$dir/www/whisper" "$dir/ca" "$dir/nginx" "$dir/models"
file=$dir/www/whisper/ggml-small.en.bin
head -c "$size" /dev/urandom >"$file"
sha=$(sha256sum "$file" | cut -d' ' -f1)

source bench/loopback_https.sh
start_loopback_https "$dir" 1
trap 'kill $nginx_pid 2>/dev/null || true; rm -rf "$dir"' EXIT
url=https://127.0.0.1:$port/files/whisper/ggml-small.en.bin
cat >"$dir/catalogue.json" <<JSON
[{"id": "whisper-small-en", "role": "voice_notes",
  "artifacts": [{"primary_url": "$url", "mirror_url": "", "relative_path": "whisper/ggml-small.en.bin",
                 "sha256": "$sha", "size_bytes": $size}]}]
JSON

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
ours_all=()
curl_all=()
for round in $(seq "$rounds"); do
  rm -rf "$dir/models"/* "$dir/curl.out"
  sync
  started=$(now)
  "$driver" "$dir/models" "$dir/catalogue.json" "$ca/ca.pem" whisper-small-en >"$dir/driver.out"
  ours=$(elapsed "$started" "$(now)")
  tail -1 "$dir/driver.out" | grep -q '"done":true' || { echo "the download failed: $(tail -1 "$dir/driver.out")"; exit 1; }
  rm -rf "$dir/models"/*
  sync
  started=$(now)
  curl -s --cacert "$ca/ca.pem" -o "$dir/curl.out" "$url"
  sync "$dir/curl.out"
  theirs=$(elapsed "$started" "$(now)")
  rm -f "$dir/curl.out"
  ours_all+=("$ours")
  curl_all+=("$theirs")
  echo "round $round (load $(cut -d' ' -f1-3 /proc/loadavg)): ours ${ours}s, curl and sync ${theirs}s, ratio $(awk -v o="$ours" -v c="$theirs" 'BEGIN {printf "%.2f", c / o}')"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mo=$(median "${ours_all[@]}")
mc=$(median "${curl_all[@]}")
awk -v o="$mo" -v c="$mc" -v m="$mib" 'BEGIN {printf "median: ours %.3fs (%.0f MiB/s), curl %.3fs (%.0f MiB/s); ours / curl throughput %.2f\n", o, m / o, c, m / c, c / o}'
