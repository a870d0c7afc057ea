# Sourced by the download benchmarks: nginx serving DIR/www over HTTPS on a
# free loopback port, with an authority of the benchmark's own in DIR/ca.
#
#   start_loopback_https DIR PROCESSES    sets ca, port and nginx_pid
start_loopback_https() {
  local dir=$1 processes=$2
  ca=$dir/ca
  mkdir -p "$ca" "$dir/nginx"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" \
    -days 2 -subj "/CN=bench authority" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ca/server.key" -out "$ca/server.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$ca/server.ext"
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -out "$ca/server.pem" \
    -days 2 -extfile "$ca/server.ext" 2>/dev/null

  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  local master="master_process off; worker_processes 1;"
  ((processes > 1)) && master="master_process on; worker_processes $processes; user root;"
  cat >"$dir/nginx/nginx.conf" <<CONF
daemon off; $master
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
  until (echo >/dev/tcp/127.0.0.1/$port) 2>/dev/null; do sleep 0.05; done
}
