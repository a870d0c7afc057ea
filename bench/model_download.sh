#!/usr/bin/env bash
# A model download of a 2 GiB generated file from nginx (4 workers) on
# loopback over HTTPS (6 chunks, corvane_download_driver with the product's
# timing: transfer, final sync, SHA-256 check, publish) against
# curl fetching the same URL (alone, and followed by a sync and sha256sum of
# its file, which is what the download does too), run in turn; then SHA-256 of a 3 GB file
# against sha256sum. Prints each run's wall seconds, the driver's peak RSS
# growth over a driver that stops at the probe, the fsync calls per 5 s of
# download (strace), and the median ratios.
#
#   bench/model_download.sh DIR [runs]    default 3 runs of each pair
#
# Run from a built tree (CORVANE_BUILD_DIR, default build). DIR needs about
# 9 GB free.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CORVANE_BUILD_DIR:-build}
driver=$(realpath "$build/native/downloads/tools/corvane_download_driver")
dir=$(realpath -m "${1:?folder}")
runs=${2:-3}
size=2147483648
mkdir -p "$dir/www" "$dir/ca" "$dir/nginx" "$dir/models"

if [[ ! -f $dir/www/model.gguf ]]; then
  head -c "$size" /dev/urandom >"$dir/www/model.gguf"
fi
if [[ ! -f $dir/www/hash3g.bin ]]; then
  head -c 3000000000 /dev/urandom >"$dir/www/hash3g.bin"
fi
sha=$(sha256sum "$dir/www/model.gguf" | cut -d' ' -f1)

ca=$dir/ca
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" \
  -days 2 -subj "/CN=bench authority" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ca/server.key" -out "$ca/server.csr" \
  -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$ca/server.ext"
openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -out "$ca/server.pem" \
  -days 2 -extfile "$ca/server.ext" 2>/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$dir/nginx/nginx.conf" <<CONF
daemon off; master_process on; worker_processes 4; user root;
error_log $dir/nginx/error.log; pid $dir/nginx/nginx.pid;
events { worker_connections 256; }
http {
  access_log off; sendfile on; default_type application/octet-stream;
  client_body_temp_path $dir/nginx/body; proxy_temp_path $dir/nginx/proxy; fastcgi_temp_path $dir/nginx/fcgi;
  uwsgi_temp_path $dir/nginx/uwsgi; scgi_temp_path $dir/nginx/scgi;
  server { listen 127.0.0.1:$port ssl; ssl_certificate $ca/server.pem; ssl_certificate_key $ca/server.key;
           location /files/ { alias $dir/www/; } }
}
CONF
nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/nginx/early.log" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true' EXIT
until (echo >/dev/tcp/127.0.0.1/$port) 2>/dev/null; do sleep 0.05; done
url=https://127.0.0.1:$port/files/model.gguf

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratios=() ; durable_ratios=() ; hash_ratios=()
idle_rss=$(/usr/bin/time -f %M "$driver" "$dir/models" bench model.gguf "https://127.0.0.1:1/x" "$size" "$sha" "$ca/ca.pem" 2>&1 >/dev/null | tail -1 || true)
for run in $(seq "$runs"); do
  rm -f "$dir/models/"*
  sync
  ours=$( { /usr/bin/time -f %e "$driver" "$dir/models" bench model.gguf "$url" "$size" "$sha" "$ca/ca.pem" >"$dir/driver.out"; } 2>&1 | tail -1)
  peak=$(grep -o '"peak_rss_kib":[0-9]*' "$dir/driver.out" | cut -d: -f2)
  transfer=$(grep -o '"transfer_s":[0-9.]*' "$dir/driver.out" | cut -d: -f2)
  rm -f "$dir/curl.out"
  sync
  theirs=$( { /usr/bin/time -f %e curl -s --cacert "$ca/ca.pem" -o "$dir/curl.out" "$url"; } 2>&1 | tail -1)
  # Ours ends with the file on stable storage and checked; so does this one.
  durable=$( { /usr/bin/time -f %e sh -c 'sync "$1" && sha256sum "$1" >/dev/null' sh "$dir/curl.out"; } 2>&1 | tail -1)
  durable=$(awk -v a="$theirs" -v b="$durable" 'BEGIN {printf "%.2f", a + b}')
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.3f", b / a}')
  durable_ratio=$(awk -v a="$ours" -v b="$durable" 'BEGIN {printf "%.3f", b / a}')
  ratios+=("$ratio")
  durable_ratios+=("$durable_ratio")
  echo "run $run: download ${ours}s (transfer ${transfer}s, then the digest check), curl ${theirs}s (${ratio}x), curl then sync and sha256sum of its file ${durable}s (${durable_ratio}x), peak RSS ${peak} KiB (growth $(( (peak - idle_rss) / 1024 )) MiB over ${idle_rss} KiB)"
done
rm -f "$dir/models/"* "$dir/curl.out"
traced=$( { /usr/bin/time -f %e strace -f -qq -e trace=fsync,fdatasync -o "$dir/strace.out" \
  "$driver" "$dir/models" bench model.gguf "$url" "$size" "$sha" "$ca/ca.pem" >/dev/null; } 2>&1 | tail -1)
syncs=$(grep -c 'fsync\|fdatasync' "$dir/strace.out" || true)
echo "fsync calls in one download under strace: $syncs in ${traced}s, $(awk -v n="$syncs" -v s="$traced" 'BEGIN {printf "%.2f", n / (s / 5)}') per 5 s"
for run in $(seq "$runs"); do
  ours=$( { /usr/bin/time -f %e "$driver" sha256 "$dir/www/hash3g.bin" >/dev/null; } 2>&1 | tail -1)
  theirs=$( { /usr/bin/time -f %e sha256sum "$dir/www/hash3g.bin" >/dev/null; } 2>&1 | tail -1)
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.3f", b / a}')
  hash_ratios+=("$ratio")
  echo "run $run: sha256 ${ours}s, sha256sum ${theirs}s, ratio ${ratio}x"
done
echo "median download speed against curl: $(printf '%s\n' "${ratios[@]}" | median)x (target >= 0.9)"
echo "median download speed against curl, sync and sha256sum: $(printf '%s\n' "${durable_ratios[@]}" | median)x"
echo "median SHA-256 speed against sha256sum: $(printf '%s\n' "${hash_ratios[@]}" | median)x (target >= 0.9)"
