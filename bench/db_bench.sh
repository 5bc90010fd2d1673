#!/usr/bin/env bash
# The endpoint routes against their limit: a direct Connector/C client
# running the same statements on persistent connections at the same
# concurrency, against the same throwaway MariaDB, in the same run.
#
#   bench/db_bench.sh [SECONDS]     (default 5 seconds per measurement)
#
# Reports: lookup route vs direct client at 2 and 16 clients (requests/s),
# list route vs direct client with 10,000 rows at 2 clients (rows/s), and
# the service's peak resident memory during 64 concurrent lookups. Targets:
# each ratio >= 0.8, memory < 40 MiB. Everything runs on loopback and stops
# by itself; processes are ended by pid.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-5}
build=${DB_BENCH_BUILD:-$root/build/bench-db}
work="$root/build/db-bench-work"

command -v wrk >/dev/null || { echo "db_bench: wrk is missing (bash scripts/deps.sh)" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target endpoints-api db_direct_client -j 2 >/dev/null

rm -rf "$work"
mkdir -p "$work"
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  bash scripts/mariadb.sh stop "$work/mariadb" || true
}
trap cleanup EXIT

db_port=$(bash scripts/mariadb.sh start "$work/mariadb")
bash scripts/mariadb.sh seed "$work/mariadb"
pass=$(cat "$work/mariadb/password")
# 3 seeded rows plus 9,997: the list reads 10,000.
mariadb --no-defaults --protocol=socket --socket="$work/mariadb/mysqld.sock" -uroot endpoints \
  -e "INSERT INTO ps_endpoints (id) SELECT CONCAT('bench-', LPAD(seq, 5, '0')) FROM seq_1_to_9997"
rows=10000

http_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/config.yaml" <<YAML
server:
  addr: "127.0.0.1:$http_port"
db:
  host: "127.0.0.1"
  port: "$db_port"
  user: "endpoints"
  pass: "$pass"
  name: "endpoints"
YAML
"$build/endpoints-api" -config "$work/config.yaml" >/dev/null 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$http_port/health" >/dev/null && break
  sleep 0.1
done

direct() {  # mode clients -> "ops/s rows/s"
  "$build/bench/db_direct_client" "$1" 127.0.0.1 "$db_port" endpoints "$pass" endpoints edge-01 "$2" "$seconds"
}
route() {  # path clients -> requests/s
  local threads=$(( $2 < 2 ? $2 : 2 ))
  wrk -t "$threads" -c "$2" -d "${seconds}s" "http://127.0.0.1:$http_port$1" |
    awk '/^Requests\/sec:/ {print $2}'
}
connections() {  # connections the server has accepted so far
  mariadb --no-defaults --protocol=socket --socket="$work/mariadb/mysqld.sock" -uroot -N \
    -e "SHOW GLOBAL STATUS LIKE 'Connections'" | awk '{print $2}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# CPU used so far by a process, all threads, in clock ticks; per_op turns a
# difference of ticks and a rate (per second, over one measurement) into
# microseconds of CPU per operation. Where a ratio is missed, these show
# which process the time goes to.
db_pid=$(cat "$work/mariadb/mysqld.pid")
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
per_op() {
  awk -v t="$1" -v r="$2" -v s="$seconds" -v hz="$hz" \
    'BEGIN { printf "%.0f", (r > 0 ? t * 1e6 / hz / (r * s) : 0) }'
}
cpu_line() {  # service-ticks db-ticks route-rate direct-db-ticks direct-rate
  printf "      CPU per operation: route: service %s µs + MariaDB %s µs; direct client: MariaDB %s µs\n" \
    "$(per_op "$1" "$3")" "$(per_op "$2" "$3")" "$(per_op "$4" "$5")"
}

echo "lookup (GET /api/v1/endpoints/edge-01 vs prepare/execute/close):"
for clients in 2 16; do
  m0=$(ticks "$db_pid")
  read -r d _ < <(direct lookup "$clients")
  m1=$(ticks "$db_pid") s1=$(ticks "$service_pid")
  before=$(connections)
  r=$(route /api/v1/endpoints/edge-01 "$clients")
  opened=$(( $(connections) - before ))
  m2=$(ticks "$db_pid") s2=$(ticks "$service_pid")
  # At most two connections stay idle, so past two clients in flight the
  # pool opens and quits connections: "opened" shows how many.
  printf "  %2d clients: route %10.1f req/s, direct %10.1f ops/s, ratio %s (target >= 0.80), %d connections opened\n" \
    "$clients" "$r" "$d" "$(ratio "$r" "$d")" "$opened"
  cpu_line $((s2 - s1)) $((m2 - m1)) "$r" $((m1 - m0)) "$d"
done

echo "list (GET /api/v1/endpoints, $rows rows, 2 clients):"
m0=$(ticks "$db_pid")
read -r dops drows < <(direct list 2)
m1=$(ticks "$db_pid") s1=$(ticks "$service_pid")
r=$(route /api/v1/endpoints 2)
m2=$(ticks "$db_pid") s2=$(ticks "$service_pid")
rrows=$(awk -v r="$r" -v n="$rows" 'BEGIN { printf "%.1f", r * n }')
printf "  route %12.1f rows/s, direct %12.1f rows/s, ratio %s (target >= 0.80)\n" \
  "$rrows" "$drows" "$(ratio "$rrows" "$drows")"
cpu_line $((s2 - s1)) $((m2 - m1)) "$r" $((m1 - m0)) "$dops"

echo "memory (64 concurrent lookups):"
wrk -t 2 -c 64 -d "${seconds}s" "http://127.0.0.1:$http_port/api/v1/endpoints/edge-01" >"$work/wrk64.txt" &
wrk_pid=$!
peak=0
while kill -0 "$wrk_pid" 2>/dev/null; do
  kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$service_pid/status")
  (( kb > peak )) && peak=$kb
  sleep 0.1
done
wait "$wrk_pid" || true
printf "  peak RSS %.1f MiB (target < 40), %s req/s\n" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
  "$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk64.txt")"
if [[ -s "$work/service.err" ]]; then
  echo "service standard error (first lines):"
  head -5 "$work/service.err"
fi
