#!/usr/bin/env bash
# Load test of the API server: wrk (4 threads, 64 connections, 10 s) against GET /health/live
# of the server with the rate limit off (bench server build) on 127.0.0.1, and in the same run
# against nginx serving a static file of the same 33 bytes on another loopback port. `orvane
# serve` keeps its rate limit (100/s, burst 50), so nearly all of its requests are refused with
# a WARN each: its run measures that path. HTTP/2 in the same run: h2load (cleartext, prior
# knowledge, the same connections, 10 streams each) against the server without the limit and
# against nginx's h2c listener serving the same file. The servers take turns for ROUNDS rounds
# and the medians are reported, with the ratios, the p99s and a CPU profile of our server.
# Installs wrk, h2load, nginx, curl and perf when missing (Debian packages, as root).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-4}
STREAMS=${STREAMS:-10}
ROUNDS=${ROUNDS:-3}
PROFILE_SECONDS=${PROFILE_SECONDS:-5}
PROFILE_TOP=${PROFILE_TOP:-15}

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null || ! command -v curl >/dev/null ||
  ! command -v h2load >/dev/null || ! command -v perf >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends wrk nginx-light curl nghttp2-client linux-perf >/dev/null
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
unlimited_pid=$!
pids+=($unlimited_pid)

wait_port "$serve_port"
wait_port "$nginx_port"
wait_port "$unlimited_port"

# One measurement each; the rates and p99s of every round are kept for the medians.
run() {  # name port
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "http://127.0.0.1:$2/health/live" >"$work/run.txt"
  local non2xx
  non2xx=$(awk '/Non-2xx/ {print $5}' "$work/run.txt")
  awk '/Requests\/sec/ {print $2}' "$work/run.txt" >>"$work/$1.rates"
  # wrk prints the percentiles with their units; kept in ms.
  awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
    print (u == "us" ? v / 1000 : u == "s" ? v * 1000 : v) }' "$work/run.txt" >>"$work/$1.p99"
  echo "${non2xx:-0}" >"$work/$1.non2xx"
}

run_h2() {  # name port
  h2load -D "${DURATION%s}" -t"$THREADS" -c"$CONNECTIONS" -m"$STREAMS" --log-file="$work/h2.log" \
    "http://127.0.0.1:$2/health/live" >"$work/run.txt"
  awk '/^finished in/ {print $4}' "$work/run.txt" >>"$work/$1.rates"
  # The log has each request's time to its response in microseconds, the third column.
  cut -f3 "$work/h2.log" | sort -n | awk '{ v[NR] = $1 } END { print v[int(NR * 0.99)] / 1000 }' >>"$work/$1.p99"
  awk '/^requests:/ {print $10}' "$work/run.txt" >"$work/$1.non2xx"
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

report() {  # name
  printf '%-28s %12.0f req/s   p99 %7.2f ms   non-2xx/failed %s\n' "$1" "$(median "$work/$1.rates")" \
    "$(median "$work/$1.p99")" "$(cat "$work/$1.non2xx")"
}

load() { awk '{print $1, $2, $3}' /proc/loadavg; }
echo "load average before: $(load) on $(nproc) CPUs; $ROUNDS rounds of $DURATION, medians"

# The rounds alternate the servers, so that a machine that others share loads each alike.
for _ in $(seq 1 "$ROUNDS"); do
  run "nginx static file" "$nginx_port"
  run "orvane api (no limit)" "$unlimited_port"
  run "orvane serve (limited)" "$serve_port"
  run_h2 "nginx h2c static file" "$nginx_h2_port"
  run_h2 "orvane api h2 (no limit)" "$unlimited_port"
done
echo "load average after: $(load)"

for name in "nginx static file" "orvane api (no limit)" "orvane serve (limited)" "nginx h2c static file" \
  "orvane api h2 (no limit)"; do
  report "$name"
done

nginx_rate=$(median "$work/nginx static file.rates")
unlimited=$(median "$work/orvane api (no limit).rates")
limited=$(median "$work/orvane serve (limited).rates")
nginx_h2=$(median "$work/nginx h2c static file.rates")
h2=$(median "$work/orvane api h2 (no limit).rates")
awk -v n="$nginx_rate" -v b="$unlimited" -v a="$limited" -v m="$nginx_h2" -v h="$h2" \
  -v np="$(median "$work/nginx static file.p99")" -v bp="$(median "$work/orvane api (no limit).p99")" \
  -v mp="$(median "$work/nginx h2c static file.p99")" -v hp="$(median "$work/orvane api h2 (no limit).p99")" 'BEGIN {
  printf "ratio HTTP/1 no-limit/nginx %.2f (p99 %.2f vs %.2f ms)   HTTP/2 no-limit/nginx h2c %.2f (p99 %.2f vs %.2f ms)\n",
    b / n, bp, np, h / m, hp, mp
  printf "limited serve (a 429 and a WARN for nearly every request)/no-limit %.2f\n", a / b }'
refused=$(grep -c "Rate limit exceeded" "$work/serve.err" || true)
echo "serve logged $refused rate-limit warnings (one per 429)"

# Where the server without the limit spends its CPU under the same HTTP/1 load.
if command -v perf >/dev/null; then
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$((PROFILE_SECONDS + 2))s" "http://127.0.0.1:$unlimited_port/health/live" \
    >/dev/null &
  load_pid=$!
  sleep 1
  perf record -q -F 999 -g -p "$unlimited_pid" -o "$work/perf.data" -- sleep "$PROFILE_SECONDS" 2>/dev/null || true
  wait "$load_pid"
  echo "CPU profile of the no-limit server (self time, top entries):"
  perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio -g none 2>/dev/null |
    awk '/^ +[0-9.]+%/ { sub(/ +- +- *$/, ""); $1 = $1; print "  " substr($0, 1, 110) }' | head -"$PROFILE_TOP"
fi
