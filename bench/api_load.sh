#!/usr/bin/env bash
# Load test of the API server: wrk (64 connections, 10 s) against GET /health/live of
# `orvane serve` on 127.0.0.1, and in the same run against nginx serving a static file of the
# same 33 bytes on another loopback port. `serve` keeps its rate limit (100/s, burst 50), so
# most of its requests are refused by design; a third run measures the server with the limit
# off (bench server build). HTTP/2 in the same run: h2load (cleartext, prior knowledge, the same
# connections, 10 streams each) against the server without the limit and against nginx's h2c
# listener serving the same file. Installs wrk, h2load, nginx and curl when missing (Debian
# packages, as root).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-4}
STREAMS=${STREAMS:-10}

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null || ! command -v curl >/dev/null ||
  ! command -v h2load >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends wrk nginx-light curl nghttp2-client >/dev/null
fi
cmake --build "$BUILD" --target orvane api_bench_server >/dev/null

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers drop root
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/health/live" && return 0
    sleep 0.05
  done
  echo "server on port $1 did not start" >&2
  return 1
}

serve_port=$(free_port)
"$BUILD/src/cli/orvane" serve --bind "127.0.0.1:$serve_port" 2>"$work/serve.err" &
pids+=($!)

nginx_port=$(free_port)
nginx_h2_port=$(free_port)
mkdir -p "$work/www/health"
printf '%s' '{"status":"ok","version":"0.1.0"}' >"$work/www/health/live"
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;  # h2load does not reconnect after a GOAWAY
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  default_type application/json;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
  server { listen 127.0.0.1:$nginx_h2_port http2; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)

unlimited_port=$(free_port)
"$BUILD/bench/api_bench_server" "127.0.0.1:$unlimited_port" &
pids+=($!)

wait_port "$serve_port"
wait_port "$nginx_port"
wait_port "$unlimited_port"

run() {  # name port
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "http://127.0.0.1:$2/health/live" >"$work/$1.txt"
  local rate p99 non2xx
  rate=$(awk '/Requests\/sec/ {print $2}' "$work/$1.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/$1.txt")
  non2xx=$(awk '/Non-2xx/ {print $5}' "$work/$1.txt")
  printf '%-28s %12s req/s   p99 %8s   non-2xx %s\n' "$1" "$rate" "$p99" "${non2xx:-0}"
  echo "$rate" >"$work/$1.rate"
}

run_h2() {  # name port
  h2load -D "${DURATION%s}" -t"$THREADS" -c"$CONNECTIONS" -m"$STREAMS" "http://127.0.0.1:$2/health/live" >"$work/$1.txt"
  local rate failed
  rate=$(awk '/^finished in/ {print $4}' "$work/$1.txt")
  failed=$(awk '/^requests:/ {print $10}' "$work/$1.txt")
  printf '%-28s %12s req/s   failed %s\n' "$1" "$rate" "${failed:-?}"
  echo "$rate" >"$work/$1.rate"
}

run "orvane serve (limited)" "$serve_port"
run "nginx static file" "$nginx_port"
run "orvane api (no limit)" "$unlimited_port"
run_h2 "orvane api h2 (no limit)" "$unlimited_port"
run_h2 "nginx h2c static file" "$nginx_h2_port"

limited=$(cat "$work/orvane serve (limited).rate")
nginx_rate=$(cat "$work/nginx static file.rate")
unlimited=$(cat "$work/orvane api (no limit).rate")
h2=$(cat "$work/orvane api h2 (no limit).rate")
nginx_h2=$(cat "$work/nginx h2c static file.rate")
awk -v a="$limited" -v b="$unlimited" -v n="$nginx_rate" -v h="$h2" -v m="$nginx_h2" 'BEGIN {
  printf "ratio serve/nginx %.2f   no-limit/nginx %.2f   h2 no-limit/nginx h2c %.2f\n", a / n, b / n, h / m }'
refused=$(grep -c "Rate limit exceeded" "$work/serve.err" || true)
echo "serve logged $refused rate-limit warnings (one per 429)"
