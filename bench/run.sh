#!/usr/bin/env bash
# The HTTP layer against nginx serving the same bytes, in the same run:
# wrk at 32 and 64 keep-alive connections on /health and /api/v1/time,
# service and nginx interleaved, then the service's resident memory idle
# and with 1,000 idle keep-alive connections open.
#
#   bench/run.sh [SECONDS] [PAIRS]          (defaults: 5 seconds a run, 5 pairs)
#   bench/run.sh --admin [SECONDS] [PAIRS]
#   BENCH_B="-DALLOCATOR=jemalloc" bench/run.sh [SECONDS] [PAIRS]
#   BENCH_B_REF=COMMIT bench/run.sh [SECONDS] [PAIRS]
#
# The anchor is nginx doing the service's work: the same bodies and one
# access-log line per request written to a file before the answer leaves,
# one write per line (access_log FILE combined). The service writes the
# lines of the requests one thread answers in one turn of its event loop
# with one write, each still before its answer. Shown beside them: nginx
# with its log off, and nginx with a buffered log (buffer=64k flush=1s),
# which holds lines past their answers for up to a second, and nginx with
# its log and reuseport. Without reuseport, how wrk's connections split
# between nginx's two workers is down to which one is awake when they come:
# mostly evenly, at times all on one, which then shares the 2 cores with
# wrk alone. With it, each worker has a listener of its own and the kernel
# spreads the connections, so both answer, as the service's two threads
# do. At 32 and 64 connections the five run in turn, PAIRS times, and the
# medians of requests/s, p50, p99 and CPU per request are printed with the
# ratios service/nginx.
# With --admin it measures only /health at 32 connections, on two services
# side by side, one without the admin listener and one with it (scraped once
# a second throughout), in PAIRS interleaved pairs (default 5, the order
# alternating), and prints each pair and the medians.
# With BENCH_B set to CMake options, a second build of the service made
# with them ("service_b", for example with another allocator) runs
# in the same rounds, and its ratio to the default build and its memory are
# printed too. With BENCH_B_REF set to a commit, that second build is made
# from the commit's tree instead (with BENCH_B's options, if any), for an
# A/B of a change against the code before it.
# Targets: at least 1.0x nginx with its log in requests/s, with no more CPU
# per request and no higher p99; at least 0.9x nginx without a log; under
# 10 MiB idle and under 30 MiB with 1,000 connections. Loopback only;
# every process it starts is ended by pid.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
admin=0
if [[ "${1:-}" == "--admin" ]]; then
  admin=1
  shift
fi
seconds=${1:-5}
pairs=${2:-5}
build=${BENCH_BUILD:-$root/build/bench}
work="$root/.bench/http"

# Bench-only tools, not build or test dependencies.
missing=()
command -v wrk >/dev/null || missing+=(wrk)
[[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
# the allocator BENCH_B links instead of glibc's, if it names one
if [[ "${BENCH_B:-}" =~ -DALLOCATOR=([a-z]+) ]]; then
  lib="lib${BASH_REMATCH[1]}-dev"
  dpkg-query -W -f='${Status}' "$lib" 2>/dev/null | grep -q "install ok installed" || missing+=("$lib")
fi
if ((${#missing[@]})); then
  echo "bench: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Each build states every build option, so a reused folder keeps none of a
# former run's.
build_service() {  # source folder, build folder, then CMake options
  local src=$1 dir=$2
  shift 2
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF \
    -DALLOCATOR= "$@" >/dev/null
  cmake --build "$dir" --target endpoints-api -j 2 >/dev/null
}
build_service . "$build"
variant=${BENCH_B:-}
source_b=.
if [[ -n "${BENCH_B_REF:-}" ]]; then
  # The commit's tree, whole, in a folder of its own: its build never sees
  # a file of the working tree.
  source_b="$root/.bench/source-b"
  rm -rf "$source_b"
  mkdir -p "$source_b"
  git archive "$BENCH_B_REF" | tar -x -C "$source_b"
  variant="${variant:+$variant }(commit $(git rev-parse --short "$BENCH_B_REF"))"
fi
if [[ -n "$variant" ]]; then
  ((admin)) && { echo "bench: BENCH_B and --admin do not go together" >&2; exit 2; }
  read -ra variant_args <<<"${BENCH_B:-}"
  build_service "$source_b" "$build-b" "${variant_args[@]}"
fi

rm -rf "$work"
mkdir -p "$work/nginx"
service_pid=""
service_b_pid=""
admin_pid=""
scraper_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  [[ -n "$service_b_pid" ]] && kill "$service_b_pid" 2>/dev/null || true
  [[ -n "$admin_pid" ]] && kill "$admin_pid" 2>/dev/null || true
  [[ -n "$scraper_pid" ]] && kill "$scraper_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  bash scripts/mariadb.sh stop "$work/mariadb" >/dev/null 2>&1 || true
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Start-up connects to the database, so the service gets a throwaway one.
db_port=$(bash scripts/mariadb.sh start "$work/mariadb")
bash scripts/mariadb.sh seed "$work/mariadb"
pass=$(cat "$work/mariadb/password")

ulimit -n 8192
service_port=$(free_port)
cat >"$work/config.yaml" <<YAML
server:
  addr: "127.0.0.1:$service_port"
db:
  host: "127.0.0.1"
  port: "$db_port"
  user: "endpoints"
  pass: "$pass"
  name: "endpoints"
YAML
TZ=UTC "$build/endpoints-api" -config "$work/config.yaml" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
wait_ports=("$service_port")
# The same configuration on another port, in config-NAME.yaml.
config_on_port() {  # name port
  sed -e "s/127.0.0.1:$service_port/127.0.0.1:$2/" "$work/config.yaml" >"$work/config-$1.yaml"
}

# BENCH_B: the other build, on a port of its own.
if [[ -n "$variant" ]]; then
  service_b_port=$(free_port)
  config_on_port b "$service_b_port"
  TZ=UTC "$build-b/endpoints-api" -config "$work/config-b.yaml" >"$work/service_b.out" \
    2>"$work/service_b.err" &
  service_b_pid=$!
  wait_ports+=("$service_b_port")
fi

# --admin: the same service once more, with the admin listener.
if ((admin)); then
  admin_service_port=$(free_port)
  admin_port=$(free_port)
  config_on_port admin "$admin_service_port"
  printf 'admin:\n  addr: "127.0.0.1:%s"\n' "$admin_port" >>"$work/config-admin.yaml"
  TZ=UTC "$build/endpoints-api" -config "$work/config-admin.yaml" >"$work/admin.out" \
    2>"$work/admin.err" &
  admin_pid=$!
  wait_ports+=("$admin_service_port" "$admin_port")
fi

# nginx answers with the same status, content type and bodies (the time
# body has the length of the service's).
nginx_port=$(free_port)
nginx_log_port=$(free_port)
nginx_logbuf_port=$(free_port)
nginx_log_rp_port=$(free_port)
((admin)) || wait_ports+=("$nginx_port" "$nginx_log_port" "$nginx_logbuf_port" "$nginx_log_rp_port")
# One server: port, its access_log directive, then any listen parameters.
nginx_server() {
  cat <<SERVER
  server {
    listen 127.0.0.1:$1 ${3:-};
    $2
    default_type "application/json; charset=utf-8";
    location = /health { return 200 '{"status":"ok"}'; }
    location = /api/v1/time {
      return 200 '{"code":0,"data":{"server_time":"2026-01-01T00:00:00Z"},"msg":"success"}';
    }
  }
SERVER
}
cat >"$work/nginx/nginx.conf" <<NGINX
daemon off;
master_process on;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  server_tokens off;
  keepalive_requests 1000000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
$(nginx_server "$nginx_port" "access_log off;")
$(nginx_server "$nginx_log_port" "access_log $work/nginx/access.log combined;")
$(nginx_server "$nginx_logbuf_port" "access_log $work/nginx/access-buffered.log combined buffer=64k flush=1s;")
$(nginx_server "$nginx_log_rp_port" "access_log $work/nginx/access-reuseport.log combined;" reuseport)
}
NGINX
if ((!admin)); then
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
fi

python3 - "${wait_ports[@]}" <<'PY'
import socket, sys, time
for port in map(int, sys.argv[1:]):
    deadline = time.time() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if time.time() > deadline:
                sys.exit(f"bench: nothing listens on {port}")
            time.sleep(0.05)
PY

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
idle_rss=$(rss_kib "$service_pid")
[[ -n "$variant" ]] && idle_b_rss=$(rss_kib "$service_b_pid")

# "requests/s p50 p99" from one wrk run, latencies in microseconds.
measure() {
  local port=$1 path=$2 conns=$3 threads=1
  ((conns > 1)) && threads=2
  wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:$port$path" |
    awk '
      function us(v) {
        if (v ~ /us$/) { sub(/us$/, "", v); return v + 0 }
        if (v ~ /ms$/) { sub(/ms$/, "", v); return v * 1000 }
        if (v ~ /s$/)  { sub(/s$/, "", v);  return v * 1000000 }
        return v
      }
      /^Requests\/sec:/ { rps = $2 }
      $1 == "50%" { p50 = us($2) }
      $1 == "99%" { p99 = us($2) }
      END { printf "%.0f %.1f %.1f\n", rps, p50, p99 }'
}

# CPU used so far, all threads of the given processes, in clock ticks; and
# that difference as microseconds per request over one measurement.
hz=$(getconf CLK_TCK)
ticks() { local p sum=0; for p in "$@"; do sum=$((sum + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$sum"; }
per_request() {
  awk -v t="$1" -v r="$2" -v s="$seconds" -v hz="$hz" \
    'BEGIN { printf "%.1f", (r > 0 ? t * 1e6 / hz / (r * s) : 0) }'
}

# /health at 32 connections, admin listener off and on, in interleaved pairs.
if ((admin)); then
  median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
  # "requests/s p50 p99 CPU-µs-per-request" of one service.
  measure_one() {
    local port=$1 pid=$2 t0 t1 rps p50 p99
    t0=$(ticks "$pid")
    read -r rps p50 p99 < <(measure "$port" /health 32)
    t1=$(ticks "$pid")
    echo "$rps $p50 $p99 $(per_request $((t1 - t0)) "$rps")"
  }
  # Prometheus's part: one process scraping the admin listener once a
  # second for the whole run, off and on measurements alike, so the only
  # difference between the two is the service's own.
  python3 - "$admin_port" "$((pairs * 2 * (seconds + 2) + 10))" <<'PY' &
import http.client, sys, time
port, scrapes = int(sys.argv[1]), int(sys.argv[2])
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
for _ in range(scrapes):
    conn.request("GET", "/metrics")
    conn.getresponse().read()
    time.sleep(1)
PY
  scraper_pid=$!
  sleep 1  # past its start-up
  printf "%-5s  %10s %8s %8s %7s  %10s %8s %8s %7s  %6s\n" pair "off r/s" "p50 µs" "p99 µs" \
    "CPU µs" "on r/s" "p50 µs" "p99 µs" "CPU µs" "on/off"
  : >"$work/pairs"
  for ((i = 1; i <= pairs; i++)); do
    if ((i % 2)); then
      read -r f_rps f_p50 f_p99 f_cpu < <(measure_one "$service_port" "$service_pid")
      read -r n_rps n_p50 n_p99 n_cpu < <(measure_one "$admin_service_port" "$admin_pid")
    else
      read -r n_rps n_p50 n_p99 n_cpu < <(measure_one "$admin_service_port" "$admin_pid")
      read -r f_rps f_p50 f_p99 f_cpu < <(measure_one "$service_port" "$service_pid")
    fi
    ratio=$(awk -v a="$n_rps" -v b="$f_rps" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
    echo "$f_rps $f_p50 $f_p99 $f_cpu $n_rps $n_p50 $n_p99 $n_cpu $ratio" >>"$work/pairs"
    printf "%-5d  %10d %8s %8s %7s  %10d %8s %8s %7s  %6s\n" "$i" "$f_rps" "$f_p50" "$f_p99" \
      "$f_cpu" "$n_rps" "$n_p50" "$n_p99" "$n_cpu" "$ratio"
  done
  cols=()
  for c in 1 2 3 4 5 6 7 8 9; do cols+=("$(awk -v c="$c" '{ print $c }' "$work/pairs" | median)"); done
  printf "%-5s  %10.0f %8s %8s %7s  %10.0f %8s %8s %7s  %6s\n" median "${cols[@]}"
  echo "wrk -t2 -c32 -d${seconds}s on /health; CPU µs: the service's user and system time per request;"
  echo "on: admin listener configured, its /metrics scraped once a second throughout"
  exit 0
fi

nginx_workers=$(pgrep -P "$nginx_pid" | tr '\n' ' ')

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# One run appended to a file: "requests/s p50 p99 CPU-µs-per-request".
run_into() {  # file port path conns pid...
  local file=$1 port=$2 path=$3 conns=$4 t0 t1 rps p50 p99
  shift 4
  t0=$(ticks "$@")
  read -r rps p50 p99 < <(measure "$port" "$path" "$conns")
  t1=$(ticks "$@")
  echo "$rps $p50 $p99 $(per_request $((t1 - t0)) "$rps")" >>"$file"
  # The logs would reach gigabytes: emptied after each run (the writers
  # go on at their offsets, into holes that take no room).
  : >"$work/service.out"
  [[ -z "$variant" ]] || : >"$work/service_b.out"
  : >"$work/nginx/access.log"
  : >"$work/nginx/access-buffered.log"
  : >"$work/nginx/access-reuseport.log"
}
col() { awk -v c="$1" '{ print $c }' "$2" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Both sides log: one request each, then a line in each log.
curl -s -o /dev/null "http://127.0.0.1:$service_port/health"
curl -s -o /dev/null "http://127.0.0.1:$nginx_log_port/health"
sleep 0.2
grep -q '^\[API\]' "$work/service.out" || { echo "bench: the service wrote no access-log line" >&2; exit 1; }
grep -q '"GET /health' "$work/nginx/access.log" || { echo "bench: nginx wrote no access-log line" >&2; exit 1; }
echo "medians of $pairs interleaved runs of ${seconds}s each (wrk, 2 threads)"
printf "%-13s %5s  %-12s %9s %9s %9s %7s\n" path conns target "r/s" "p50 µs" "p99 µs" "CPU µs"
# Each target, in the order of a round: its port and the pids whose CPU it uses.
targets=(service nginx_log nginx nginx_logbuf nginx_log_rp)
[[ -n "$variant" ]] && targets=(service service_b nginx_log nginx nginx_logbuf nginx_log_rp)
declare -A port_of=([service]=$service_port [service_b]=${service_b_port:-} [nginx_log]=$nginx_log_port
  [nginx]=$nginx_port [nginx_logbuf]=$nginx_logbuf_port [nginx_log_rp]=$nginx_log_rp_port)
declare -A pids_of=([service]=$service_pid [service_b]=$service_b_pid [nginx_log]=$nginx_workers
  [nginx]=$nginx_workers [nginx_logbuf]=$nginx_workers [nginx_log_rp]=$nginx_workers)
for path in /health /api/v1/time; do
  for conns in 32 64; do
    key="$work/run${path//\//_}.$conns"
    for target in "${targets[@]}"; do : >"$key.$target"; done
    for ((i = 1; i <= pairs; i++)); do
      for target in "${targets[@]}"; do
        run_into "$key.$target" "${port_of[$target]}" "$path" "$conns" ${pids_of[$target]}
      done
    done
    for target in "${targets[@]}"; do
      printf "%-13s %5d  %-12s %9.0f %9s %9s %7s\n" "$path" "$conns" "$target" "$(col 1 "$key.$target")" \
        "$(col 2 "$key.$target")" "$(col 3 "$key.$target")" "$(col 4 "$key.$target")"
    done
    printf "%-13s %5s  service / nginx with log %sx (target >= 1.0), / nginx without %sx (target >= 0.9), / nginx buffered log %sx, / nginx with log on both workers %sx\n" \
      "" "" "$(ratio "$(col 1 "$key.service")" "$(col 1 "$key.nginx_log")")" \
      "$(ratio "$(col 1 "$key.service")" "$(col 1 "$key.nginx")")" \
      "$(ratio "$(col 1 "$key.service")" "$(col 1 "$key.nginx_logbuf")")" \
      "$(ratio "$(col 1 "$key.service")" "$(col 1 "$key.nginx_log_rp")")"
    if [[ -n "$variant" ]]; then
      printf "%-13s %5s  service_b / service %sx, / nginx with log %sx, / nginx without %sx\n" "" "" \
        "$(ratio "$(col 1 "$key.service_b")" "$(col 1 "$key.service")")" \
        "$(ratio "$(col 1 "$key.service_b")" "$(col 1 "$key.nginx_log")")" \
        "$(ratio "$(col 1 "$key.service_b")" "$(col 1 "$key.nginx")")"
    fi
  done
done
echo "CPU µs: user and system time of the service, or of nginx's workers, per request"
echo "nginx_log_rp: nginx writing its log, listening with reuseport so that both workers answer"
[[ -z "$variant" ]] || echo "service_b: the service built with $variant"

# 1,000 idle keep-alive connections, each having served one request.
held_rss_kib() {  # port pid
  python3 - "$1" "$2" <<'PY'
import socket, sys
port, pid = int(sys.argv[1]), sys.argv[2]
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /health HTTP/1.1\r\nHost: bench\r\n\r\n")
    got = b""
    while not got.endswith(b'{"status":"ok"}'):
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("bench: connection closed early")
        got += chunk
    conns.append(s)
with open(f"/proc/{pid}/status") as f:
    print(next(l.split()[1] for l in f if l.startswith("VmRSS:")))
for s in conns:
    s.close()
PY
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
memory_line() {  # name idle-KiB port pid
  local held after
  held=$(held_rss_kib "$3" "$4")
  after=$(rss_kib "$4")
  printf "%s RSS: idle %s MiB, with 1,000 idle keep-alive connections %s MiB, after the runs %s MiB\n" \
    "$1" "$(mib "$2")" "$(mib "$held")" "$(mib "$after")"
}
memory_line service "$idle_rss" "$service_port" "$service_pid"
[[ -z "$variant" ]] || memory_line service_b "$idle_b_rss" "$service_b_port" "$service_b_pid"
