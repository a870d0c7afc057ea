#!/usr/bin/env bash
# Downloads and networking, each figure against a baseline measured in the
# same run, the two taking turns (ours, baseline, ours, baseline ...):
#  - a model download of a 2 GiB generated file from nginx on loopback over
#    HTTPS in 6 chunks (corvane_download_driver: the product's download with
#    its timing: probe, transfer, checkpoints, final sync, SHA-256 check,
#    publish) against curl fetching the same URL (and against curl followed
#    by a sync of its file, as durable as ours); the driver's resident-set
#    growth during the download; its syncs per 5-second period (counted by
#    a preloaded counter, which costs nothing measurable);
#  - SHA-256 of a 3 GB file against sha256sum;
#  - cancel_download to the "Download cancelled" reply of a running download
#    against curl interrupted after the same delay, trial by trial;
#  - the proxy decision from the environment and from the desktop's cached
#    answer, against libcurl parsing the same URL; list_models over a
#    furnished models folder against an empty command on the same path (Google
#    Benchmark, repetitions in random order).
# Prints the figures of every round with the load average, then the table.
#
#   bench/network.sh DIR [rounds] [cancel trials per round]    default 3 rounds, 40 trials
#
# Run from a tree configured with -DCORVANE_BUILD_BENCHMARKS=ON
# (CORVANE_BUILD_DIR, default build-bench) after building corvane_bench,
# corvane_download_driver, corvane_cancel_latency and sync_counter. DIR needs
# about 8 GB free; the generated files are removed at the end
# (CORVANE_BENCH_KEEP_FILES=1 keeps them for the next run).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${CORVANE_BUILD_DIR:-build-bench}")
driver=$build/native/downloads/tools/corvane_download_driver
canceller=$build/bench/corvane_cancel_latency
counter=$build/bench/libsync_counter.so
benchmarks=$build/bench/corvane_bench
dir=$(realpath -m "${1:?folder}")
rounds=${2:-3}
trials=${3:-40}
size=2147483648
mkdir -p "$dir/www" "$dir/ca" "$dir/nginx" "$dir/models" "$dir/cancel-models"
results=$dir/results.jsonl
: >"$results"

if [[ ! -f $dir/www/model.gguf ]]; then
  head -c "$size" /dev/urandom >"$dir/www/model.gguf.tmp"
  mv "$dir/www/model.gguf.tmp" "$dir/www/model.gguf"
fi
if [[ ! -f $dir/www/hash3g.bin ]]; then
  head -c 3000000000 /dev/urandom >"$dir/www/hash3g.bin.tmp"
  mv "$dir/www/hash3g.bin.tmp" "$dir/www/hash3g.bin"
fi
sha=$(sha256sum "$dir/www/model.gguf" | cut -d' ' -f1)

source bench/loopback_https.sh
start_loopback_https "$dir" 4
clean_up() {
  kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$dir/models" "$dir/cancel-models" "$dir/curl.out"
  [[ ${CORVANE_BENCH_KEEP_FILES:-0} == 1 ]] || rm -rf "$dir/www"
}
trap clean_up EXIT
url=https://127.0.0.1:$port/files/model.gguf

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
record() { echo "$1" >>"$results"; }

max_delay=""
for round in $(seq "$rounds"); do
  echo "round $round, load average $(load)"
  record "{\"round\":$round,\"load\":\"$(load)\"}"

  # A model download, then curl, each from a clean folder after a sync.
  rm -rf "$dir/models"/* "$dir/curl.out"
  sync
  started=$(now)
  LD_PRELOAD=$counter CORVANE_SYNC_LOG=$dir/syncs.log \
    "$driver" "$dir/models" bench model.gguf "$url" "$size" "$sha" "$ca/ca.pem" >"$dir/driver.out"
  ours=$(elapsed "$started" "$(now)")
  done_line=$(grep '"done":true' "$dir/driver.out")
  file_syncs=$(grep -c '^sync ' "$dir/syncs.log" || true)
  folder_syncs=$(grep -c '^folder ' "$dir/syncs.log" || true)
  record "{\"figure\":\"download\",\"wall_s\":$ours,\"file_syncs\":$file_syncs,\"folder_syncs\":$folder_syncs,\"driver\":$done_line}"
  rm -rf "$dir/models"/*
  sync
  started=$(now)
  curl -s --cacert "$ca/ca.pem" -o "$dir/curl.out" "$url"
  theirs=$(elapsed "$started" "$(now)")
  # What making curl's copy durable costs on top, as ours is.
  started=$(now)
  sync "$dir/curl.out"
  synced=$(elapsed "$started" "$(now)")
  rm -f "$dir/curl.out"
  record "{\"figure\":\"curl\",\"wall_s\":$theirs,\"sync_s\":$synced}"
  echo "  download ${ours}s ($done_line, $file_syncs file syncs, $folder_syncs folder syncs); curl ${theirs}s, then ${synced}s to sync its file"

  # SHA-256 of the same 3 GB file (in the page cache for both).
  started=$(now)
  "$driver" sha256 "$dir/www/hash3g.bin" >/dev/null
  ours=$(elapsed "$started" "$(now)")
  started=$(now)
  sha256sum "$dir/www/hash3g.bin" >/dev/null
  theirs=$(elapsed "$started" "$(now)")
  record "{\"figure\":\"sha256\",\"ours_s\":$ours,\"theirs_s\":$theirs}"
  echo "  sha256 ${ours}s; sha256sum ${theirs}s"

  # Cancels spread over the first 80% of a transfer.
  if [[ -z $max_delay ]]; then
    max_delay=$(grep -o '"transfer_s":[0-9.]*' <<<"$done_line" | cut -d: -f2 | awk '{printf "%.3f", $1 * 0.8}')
  fi
  cancels=$("$canceller" "$dir/cancel-models" "$url" "$size" "$sha" "$ca/ca.pem" "$trials" "$max_delay" "$round")
  record "{\"figure\":\"cancel\",\"trials\":$cancels}"
  echo "  cancel trials: $(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print(len(d["ours_reply_ms"]), "of ours,", len(d["curl_ms"]), "of curl,", d["missed"], "missed")' "$cancels")"

  # The in-process figures, repetitions in random order.
  "$benchmarks" --benchmark_filter='ProxyDecision|CurlParsesTheDestination|ListModels|EmptyBlockingTask' \
    --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
    --benchmark_format=json --benchmark_out="$dir/google-$round.json" --benchmark_out_format=json >/dev/null
  record "{\"figure\":\"google\",\"file\":\"$dir/google-$round.json\"}"
done
echo "after the runs, load average $(load)"

python3 - "$results" <<'PY'
import json, math, statistics, sys

rows = [json.loads(line) for line in open(sys.argv[1])]
median = statistics.median
def pick(name): return [r for r in rows if r.get("figure") == name]
def p99(values):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(0.99 * len(ordered)) - 1)]

table = []
def add(figure, ours, base, ratio, target, met):
    table.append((figure, ours, base, f"{ratio:.3f}", target, "yes" if met else "NO"))

downloads, curls = pick("download"), pick("curl")
ours = median(r["wall_s"] for r in downloads)
theirs = median(r["wall_s"] for r in curls)
add("2 GiB download (speed against curl)", f"{ours:.2f} s", f"{theirs:.2f} s", theirs / ours, ">= 0.9", theirs / ours >= 0.9)
durable = median(r["wall_s"] + r["sync_s"] for r in curls)
add("  against curl and a sync of its file", f"{ours:.2f} s", f"{durable:.2f} s", durable / ours, "(same durability)",
    durable / ours >= 0.9)
transfer = median(r["driver"]["transfer_s"] for r in downloads)
add("  its transfer alone, to the digest check", f"{transfer:.2f} s", f"{theirs:.2f} s", theirs / transfer, "(part of it)",
    theirs / transfer >= 0.9)
growth = max((r["driver"]["peak_rss_kib"] - r["driver"]["rss_before_kib"]) / 1024 for r in downloads)
before = median(r["driver"]["rss_before_kib"] / 1024 for r in downloads)
add("  RSS growth during it (largest)", f"{growth:.1f} MiB", f"{before:.1f} MiB before", (before + growth) / before,
    "<= 48 MiB", growth <= 48)
periods = [math.ceil(r["driver"]["download_s"] / 5) for r in downloads]
worst = max(r["file_syncs"] / p for r, p in zip(downloads, periods))
add("  file syncs per 5 s period (worst run)", str(max(r["file_syncs"] for r in downloads)),
    f"{max(periods)} periods", worst, "<= 1 per 5 s", worst <= 1)
worst_all = max((r["file_syncs"] + r["folder_syncs"]) / p for r, p in zip(downloads, periods))
add("  all syncs per 5 s period, folder's included", str(max(r["file_syncs"] + r["folder_syncs"] for r in downloads)),
    f"{max(periods)} periods", worst_all, "<= 1 per 5 s", worst_all <= 1)

hashes = pick("sha256")
ours = median(r["ours_s"] for r in hashes)
theirs = median(r["theirs_s"] for r in hashes)
add("SHA-256 of 3 GB (speed against sha256sum)", f"{ours:.2f} s", f"{theirs:.2f} s", theirs / ours, ">= 0.9", theirs / ours >= 0.9)

replies, events, curl = [], [], []
for r in pick("cancel"):
    replies += r["trials"]["ours_reply_ms"]
    events += r["trials"]["ours_event_ms"]
    curl += r["trials"]["curl_ms"]
add(f"cancel to \"Download cancelled\" p99 ({len(replies)} trials)", f"{p99(replies):.1f} ms", f"{p99(curl):.1f} ms curl",
    p99(replies) / p99(curl), "<= 300 ms", p99(replies) <= 300)
add("  its median", f"{median(replies):.1f} ms", f"{median(curl):.1f} ms curl", median(replies) / median(curl), "", True)
add("  to the \"cancelled\" status event, p99", f"{p99(events):.1f} ms", f"{p99(curl):.1f} ms curl", p99(events) / p99(curl),
    "<= 300 ms", p99(events) <= 300)

times = {}
for r in pick("google"):
    for b in json.load(open(r["file"]))["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        times.setdefault(b["run_name"], []).append(b["real_time"] * scale)
def micro(name): return median(times[name]) if name in times else float("nan")
parse = micro("BM_CurlParsesTheDestination")
for name, label, limit in [("BM_ProxyDecisionFromEnvironment", "proxy decision from the environment", 50),
                           ("BM_ProxyDecisionFromDesktopCache", "proxy decision from the desktop's cache", 1000)]:
    value = micro(name)
    add(label, f"{value:.2f} us", f"{parse:.2f} us URL parse", value / parse, f"<= {limit} us", value <= limit)
empty = micro("BM_EmptyBlockingTaskCommand")
for name, label in [("BM_ListModelsCommand", "list_models, this build's catalogue"),
                    ("BM_ListModelsCommandWithRegistry", "list_models, with a registry's composites")]:
    value = micro(name)
    add(label, f"{value / 1000:.3f} ms", f"{empty / 1000:.3f} ms empty command", value / empty, "<= 20 ms", value <= 20000)

widths = [max(len(str(row[i])) for row in table + [("figure", "ours", "baseline", "ratio", "target", "met")]) for i in range(6)]
line = lambda row: " | ".join(str(c).ljust(w) for c, w in zip(row, widths))
print(line(("figure", "ours", "baseline", "ratio", "target", "met")))
print("-+-".join("-" * w for w in widths))
for row in table:
    print(line(row))
PY
