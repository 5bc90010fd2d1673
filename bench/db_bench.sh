#!/usr/bin/env bash
# The endpoint routes under load, against what a user could run instead and
# against their limit, in one run on one throwaway MariaDB:
#   - the service with its default pool (2 idle connections, no bound), with
#     max_idle at the bench's concurrency (32), the same with each connection
#     keeping the lookup's prepared statement (prepared_statements: cached),
#     and with max_open 16 under a burst of 1,000 connections;
#   - the Node peer (../shared/peers: fastify + mysql2), with its lookup
#     statement cached per connection and with prepare/execute/close per
#     lookup, the service's own statement work;
#   - a direct Connector/C client running the same statements on persistent
#     connections, no HTTP in between (the limit).
#
#   bench/db_bench.sh [SECONDS] [PAIRS]    (defaults: 4 seconds a cell, 3 pairs)
#
# Every cell runs twice: with MariaDB on loopback, and with every target
# reaching it through bench/delay_relay, which holds each chunk 250 µs in
# each direction (a round trip through it measures about 0.65 ms here: the
# held time and two timed wake-ups). DB_DELAYS="0 250" is the default; set
# it to run other distances, in µs each way.
#
# Each measurement runs PAIRS times, the targets interleaved, and reports the
# median of requests per second, the median p99 and the CPU per request of
# the process under test beside each ratio. Figures on this kind of machine
# move by tens of percent from run to run: compare ratios within one run.
# Two schemas: "endpoints" with 100 rows and "endpoints_big" with 10,000.
# Everything runs on loopback and stops by itself; processes end by pid.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [[ -z "${DB_DELAY_US:-}" ]]; then
  for delay in ${DB_DELAYS:-0 250}; do
    echo "=== the database ${delay} µs away each way ==="
    DB_DELAY_US=$delay bash "$0" "$@"
  done
  exit 0
fi
seconds=${1:-4}
pairs=${2:-3}
build=${DB_BENCH_BUILD:-$root/build/bench-db}
work="$root/build/db-bench-work"
peers_src=${PEERS_DIR:-$root/../shared/peers}

for tool in wrk node npm curl; do
  command -v "$tool" >/dev/null || { echo "db_bench: $tool is missing (bash scripts/deps.sh)" >&2; exit 1; }
done
[[ -d "$peers_src/node-fastify" ]] || { echo "db_bench: no Node peer at $peers_src (set PEERS_DIR)" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF -DBUILD_BENCH=ON >/dev/null
cmake --build "$build" --target endpoints-api db_direct_client delay_relay -j 2 >/dev/null

ulimit -n 8192  # the burst: 1,000 client connections and the service's own
source bench/common.sh
start_bench_database "$work"
if ((DB_DELAY_US > 0)); then
  # Every target, the direct client included, reaches MariaDB through the relay.
  relay_port=$(free_port)
  "$build/bench/delay_relay" "$relay_port" "$db_port" "$DB_DELAY_US" &
  pids+=("$!")
  db_port=$relay_port
fi

# The peer installs into a copy (shared/ is read-only), once per build folder.
peer="$build/peers/node-fastify"
if [[ ! -d "$peer/node_modules" ]]; then
  rm -rf "$build/peers"
  cp -r "$peers_src" "$build/peers"
  (cd "$peer" && npm ci --no-audit --no-fund --silent) >&2
fi

# 3 seeded rows plus 97 in "endpoints"; a second schema with 10,000.
sql endpoints -e "INSERT INTO ps_endpoints (id) SELECT CONCAT('bench-', LPAD(seq, 5, '0')) FROM seq_1_to_97"
sql -e "CREATE DATABASE endpoints_big; GRANT SELECT ON endpoints_big.* TO 'endpoints'@'127.0.0.1';"
sql endpoints_big -e "CREATE TABLE ps_endpoints LIKE endpoints.ps_endpoints;
  INSERT INTO ps_endpoints (id) SELECT CONCAT('bench-', LPAD(seq, 5, '0')) FROM seq_1_to_10000"

wait_up() {
  for _ in $(seq 1 100); do
    curl -sf "http://127.0.0.1:$1/health" >/dev/null && return 0
    sleep 0.1
  done
  echo "db_bench: nothing answers on port $1" >&2
  exit 1
}
declare -A port pid
start() {  # name schema command...: the process under test, its log to a file as in production
  local name=$1 schema=$2
  shift 2
  port[$name]=$(free_port)
  service_config "$work/$name.yaml" "${port[$name]}" "$schema" "${POOL:-}"
  "$@" -config "$work/$name.yaml" >"$work/$name.out" 2>"$work/$name.err" &
  pid[$name]=$!
  pids+=("$!")
  wait_up "${port[$name]}"
}
start service endpoints "$build/endpoints-api"
# The pool sized for the load: as many idle connections as the bench's
# concurrency, so no statement opens one once the first round has run.
POOL="  max_idle: 32" start tuned endpoints "$build/endpoints-api"
# The same, with each connection keeping the lookup's prepared statement:
# the peer's cached statement, like for like.
POOL="  max_idle: 32
  prepared_statements: cached" start cached endpoints "$build/endpoints-api"
# A database on the same small machine: connections bounded near its cores,
# so its threads leave the service's event loops their share.
POOL="  max_idle: 4
  max_open: 4" start shared endpoints "$build/endpoints-api"
POOL="  max_idle: 4
  max_open: 4
  prepared_statements: cached" start shared_cached endpoints "$build/endpoints-api"
# Connections bounded well below a burst's concurrency.
POOL="  max_open: 16" start capped endpoints "$build/endpoints-api"
start service_big endpoints_big "$build/endpoints-api"
STMT_MODE=cached start peer_cached endpoints node "$peer/server.js"
STMT_MODE=oneshot start peer_oneshot endpoints node "$peer/server.js"
start peer_big endpoints_big node "$peer/server.js"
db_pid=$(cat "$work/mariadb/mysqld.pid")

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
connections() {
  sql -N -e "SHOW GLOBAL STATUS LIKE 'Connections'" | awk '{print $2}'
}
# One cell: "req/s p99_ms cpu_us_per_request db_cpu_us_per_request connections_opened p50_ms"
cell() {  # name path clients
  local name=$1 path=$2 clients=$3 out t0 t1 m0 m1 c0 c1
  t0=$(ticks "${pid[$name]}") m0=$(ticks "$db_pid") c0=$(connections)
  out=$(wrk -t 1 -c "$clients" -d "${seconds}s" --latency "http://127.0.0.1:${port[$name]}$path")
  t1=$(ticks "${pid[$name]}") m1=$(ticks "$db_pid") c1=$(connections)
  awk -v t=$((t1 - t0)) -v m=$((m1 - m0)) -v c=$((c1 - c0)) -v hz="$hz" -v s="$seconds" '
    /^Requests\/sec:/ { rate = $2 }
    $1 == "50%" || $1 == "99%" { v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
                  ms = v * (unit == "us" ? 0.001 : unit == "s" ? 1000 : 1)
                  if ($1 == "50%") p50 = ms; else p99 = ms }
    END { n = rate * s; printf "%.1f %.2f %.1f %.1f %d %.2f\n", rate, p99, (n > 0 ? t * 1e6 / hz / n : 0),
          (n > 0 ? m * 1e6 / hz / n : 0), c, p50 }' <<<"$out"
}
direct() {  # mode schema clients -> "ops/s"
  "$build/bench/db_direct_client" "$1" 127.0.0.1 "$db_port" endpoints "$pass" "$2" edge-01 "$3" "$seconds" |
    awk '{print $1}'
}
col() { awk -v k="$1" '{ print $k }' "$2" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Runs the named targets in turn, PAIRS rounds, each cell appended to its file.
round() {  # label path clients target...
  local label=$1 path=$2 clients=$3
  shift 3
  for _ in $(seq 1 "$pairs"); do
    for target in "$@"; do
      case "$target" in
        direct:*) direct "${target#direct:}" "$([[ $label == *big* ]] && echo endpoints_big || echo endpoints)" "$clients" \
          >>"$work/$label.$target" ;;
        *) cell "$target" "$path" "$clients" >>"$work/$label.$target" ;;
      esac
    done
  done
}
row() {  # label target: "req/s p99 cpu db-cpu opened" medians
  local f="$work/$1.$2"
  if [[ $2 == direct:* ]]; then
    printf "%10.1f\n" "$(median <"$f")"
  else
    printf "%10.1f req/s  p50 %6.2f ms  p99 %7.2f ms  CPU %6.1f µs/req  MariaDB %6.1f µs/req  %6d connections opened\n" \
      "$(col 1 "$f")" "$(col 6 "$f")" "$(col 2 "$f")" "$(col 3 "$f")" "$(col 4 "$f")" "$(col 5 "$f")"
  fi
}

lookup=/api/v1/endpoints/edge-01
echo "median of $pairs interleaved runs, ${seconds}s each"

round lookup32 "$lookup" 32 service tuned cached shared shared_cached peer_cached peer_oneshot
echo "1. lookup, 32 connections (service: default pool; tuned: max_idle 32; cached: tuned with prepared_statements cached; shared: max_idle 4, max_open 4; shared_cached: shared with the cache):"
for t in service tuned cached shared shared_cached peer_cached peer_oneshot; do printf "  %-13s" "$t"; row lookup32 "$t"; done
s=$(col 1 "$work/lookup32.tuned")
printf "  tuned / peer cached %s (target >= 1.5), p99 %s vs %s ms; default pool p99 %s ms (target <= 25), CPU %s µs/req (target <= 120)\n" \
  "$(ratio "$s" "$(col 1 "$work/lookup32.peer_cached")")" \
  "$(col 2 "$work/lookup32.tuned")" "$(col 2 "$work/lookup32.peer_cached")" \
  "$(col 2 "$work/lookup32.service")" "$(col 3 "$work/lookup32.service")"

# /health's p99 while 32 connections look up on the same service.
health_during() {  # name -> ms
  wrk -t 1 -c 32 -d "${seconds}s" "http://127.0.0.1:${port[$1]}$lookup" >/dev/null &
  local load=$!
  sleep 0.5
  wrk -t 1 -c 1 -d "$((seconds > 2 ? seconds - 1 : 1))s" --latency "http://127.0.0.1:${port[$1]}/health" |
    awk '$1 == "99%" { v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
                       printf "%.2f\n", v * (unit == "us" ? 0.001 : unit == "s" ? 1000 : 1) }'
  wait "$load"
}
for _ in $(seq 1 "$pairs"); do
  for t in tuned shared peer_cached; do health_during "$t" >>"$work/health.$t"; done
done
echo "1b. /health p99 during 32 lookups:"
for t in tuned shared peer_cached; do printf "  %-13s %7.2f ms\n" "$t" "$(median <"$work/health.$t")"; done

round lookup2 "$lookup" 2 service cached peer_cached direct:lookup
echo "2. lookup, 2 connections:"
for t in service cached peer_cached; do printf "  %-13s" "$t"; row lookup2 "$t"; done
printf "  service / peer cached %s; cached / peer cached %s\n" \
  "$(ratio "$(col 1 "$work/lookup2.service")" "$(col 1 "$work/lookup2.peer_cached")")" \
  "$(ratio "$(col 1 "$work/lookup2.cached")" "$(col 1 "$work/lookup2.peer_cached")")"
printf "  %-13s" direct; row lookup2 direct:lookup
printf "  service / direct %s (target >= 0.6)\n" \
  "$(ratio "$(col 1 "$work/lookup2.service")" "$(median <"$work/lookup2.direct:lookup")")"

round list2 /api/v1/endpoints 2 service peer_cached direct:list
echo "2b. list of 100 rows, 2 connections:"
for t in service peer_cached; do printf "  %-13s" "$t"; row list2 "$t"; done
printf "  %-13s" direct; row list2 direct:list
# Two connections each wait for their answer, so the rate is 2 / latency:
# direct / peer is what service / peer would be if the HTTP hop and the
# service took no time at all.
printf "  service / peer cached %s (target >= 1.3); direct / peer cached %s; service / direct %s\n" \
  "$(ratio "$(col 1 "$work/list2.service")" "$(col 1 "$work/list2.peer_cached")")" \
  "$(ratio "$(median <"$work/list2.direct:list")" "$(col 1 "$work/list2.peer_cached")")" \
  "$(ratio "$(col 1 "$work/list2.service")" "$(median <"$work/list2.direct:list")")"

round list_big /api/v1/endpoints 2 service_big peer_big direct:list
echo "3. list of 10,000 rows, 2 connections:"
for t in service_big peer_big; do printf "  %-13s" "$t"; row list_big "$t"; done
printf "  %-13s" direct; row list_big direct:list
printf "  service / direct %s (target >= 0.8); service CPU per list %s µs (target <= 600)\n" \
  "$(ratio "$(col 1 "$work/list_big.service_big")" "$(median <"$work/list_big.direct:list")")" \
  "$(col 3 "$work/list_big.service_big")"

round list100 /api/v1/endpoints 32 service tuned shared peer_cached
echo "4. list of 100 rows, 32 connections:"
for t in service tuned shared peer_cached; do printf "  %-13s" "$t"; row list100 "$t"; done
printf "  tuned / peer %s (target >= 2.5); p99 %s vs %s ms\n" \
  "$(ratio "$(col 1 "$work/list100.tuned")" "$(col 1 "$work/list100.peer_cached")")" \
  "$(col 2 "$work/list100.tuned")" "$(col 2 "$work/list100.peer_cached")"

# A burst of 1,000 concurrent lookups: capped at 16 connections, and on the
# default pool, whose connections come back down to 2 afterwards.
rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
echo "5. burst of 1,000 concurrent lookups, ${seconds}s:"
for name in capped service; do
  idle=$(rss "${pid[$name]}")
  most=0
  # The process's own connections to the database, as the kernel has them.
  (for _ in $(seq 1 $((seconds * 10))); do
    ss -Htnp state established "( dport = :$db_port )" | grep -c "pid=${pid[$name]}," || true
    sleep 0.1
  done) >"$work/burst.$name.conns" &
  watcher=$!
  out=$(wrk -t 2 -c 1000 -d "${seconds}s" --latency "http://127.0.0.1:${port[$name]}$lookup")
  wait "$watcher"
  most=$(sort -g "$work/burst.$name.conns" | tail -1)
  sleep 2  # the surplus connections' quit commands
  printf "  %-8s %s req/s, %s non-2xx or errors, at most %s connections on the server, RSS idle %s MiB, peak %s MiB, after %s MiB\n" \
    "$name" "$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")" \
    "$(awk '/Non-2xx/ { n += $NF } /Socket errors/ { gsub(/,/, ""); n += $4 + $6 + $8 + $10 } END { print n + 0 }' <<<"$out")" \
    "$most" "$idle" "$(awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/${pid[$name]}/status")" \
    "$(rss "${pid[$name]}")"
done

echo "6. memory (service and capped: after the burst above):"
for name in service tuned capped service_big; do
  printf "  %-13s peak RSS %.1f MiB, now %s MiB\n" "$name" \
    "$(awk '/^VmHWM:/ { print $2 / 1024 }' "/proc/${pid[$name]}/status")" "$(rss "${pid[$name]}")"
done
for name in service service_big; do
  if [[ -s "$work/$name.err" ]]; then
    echo "$name standard error (first lines):"
    head -5 "$work/$name.err"
  fi
done
