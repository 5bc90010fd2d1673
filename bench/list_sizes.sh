#!/usr/bin/env bash
# How a list's cost grows with the table: the service listing tables of
# several sizes at 8 connections beside the direct Connector/C client reading
# the same rows with 8 clients, in one run on one throwaway MariaDB; then 8
# concurrent lists of the largest table (resident memory in flight and after)
# and lookups on the largest table against one of 100 rows.
#
#   bench/list_sizes.sh [SECONDS] [ROUNDS] [ROWS,ROWS,...]
#       (defaults: 4 seconds a cell, 3 rounds, 100,10000,100000,1000000)
#
# Each round measures every size in turn (interleaved); medians are printed:
# lists/s, CPU per list and per row of the service, its page faults per
# list, and the direct client's lists/s with the ratio. Loopback only; every
# process is ended by its pid.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-4}
rounds=${2:-3}
IFS=, read -r -a sizes <<<"${3:-100,10000,100000,1000000}"
build=${DB_BENCH_BUILD:-$root/build/bench-db}
work="$root/build/list-sizes-work"

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "list_sizes: $tool is missing (bash scripts/deps.sh)" >&2; exit 1; }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF -DBUILD_BENCH=ON >/dev/null
cmake --build "$build" --target endpoints-api db_direct_client -j 2 >/dev/null

source bench/common.sh
start_bench_database "$work"
# The seeded schema's 3 rows and 97 more: the small table for the lookups.
sql endpoints -e "INSERT INTO ps_endpoints (id) SELECT CONCAT('bench-', LPAD(seq, 5, '0')) FROM seq_1_to_97"
for n in "${sizes[@]}"; do
  sql -e "CREATE DATABASE rows_$n; GRANT SELECT ON rows_$n.* TO 'endpoints'@'127.0.0.1';"
  sql "rows_$n" -e "CREATE TABLE ps_endpoints LIKE endpoints.ps_endpoints;
    INSERT INTO ps_endpoints (id) SELECT CONCAT('bench-', LPAD(seq, 7, '0')) FROM seq_1_to_$n"
done

declare -A port pid
for n in "${sizes[@]}" lookup100; do
  schema="rows_$n"
  [[ $n == lookup100 ]] && schema=endpoints
  port[$n]=$(free_port)
  service_config "$work/$n.yaml" "${port[$n]}" "$schema"
  "$build/endpoints-api" -config "$work/$n.yaml" >"$work/$n.out" 2>"$work/$n.err" &
  pid[$n]=$!
  pids+=("$!")
  for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:${port[$n]}/health" >/dev/null && break; sleep 0.1; done
done

hz=$(getconf CLK_TCK)
usage() { awk '{ print $14 + $15, $10 }' "/proc/$1/stat"; }  # CPU ticks, minor faults

for r in $(seq 1 "$rounds"); do
  for n in "${sizes[@]}"; do
    url="http://127.0.0.1:${port[$n]}/api/v1/endpoints"
    [[ $r == 1 ]] && wrk -t 1 -c 8 -d 1s "$url" >/dev/null  # the answer buffers' first sizes
    rate=$(wrk -t 1 -c 8 -d "${seconds}s" "$url" | awk '/^Requests\/sec:/ { print $2 }')
    # CPU and faults per list over a fixed count of lists that all end: a
    # timed window would also count the lists cut off at its end, up to a
    # third of the work at a million rows, where a list takes a second.
    each=$(awk -v r="$rate" -v s="$seconds" 'BEGIN { k = int(r * s / 8); print (k < 2 ? 2 : k) }')
    same_requests "$url" "$each" "$work/curl.conf"
    read -r t0 f0 < <(usage "${pid[$n]}")
    curls=()
    for _ in $(seq 1 8); do
      curl -s -K "$work/curl.conf" &
      curls+=("$!")
    done
    wait "${curls[@]}"
    read -r t1 f1 < <(usage "${pid[$n]}")
    awk -v r="$rate" -v t=$((t1 - t0)) -v f=$((f1 - f0)) -v hz="$hz" -v l=$((each * 8)) -v n="$n" \
      'BEGIN { printf "%s %.3f %.1f %.1f\n", r, t * 1e3 / hz / l, t * 1e9 / hz / l / n, f / l }' \
      >>"$work/service.$n"
    "$build/bench/db_direct_client" list 127.0.0.1 "$db_port" endpoints "$pass" "rows_$n" x 8 "$seconds" |
      awk '{ print $1 }' >>"$work/direct.$n"
  done
done

echo "lists at 8 connections, median of $rounds interleaved rounds, ${seconds}s each:"
printf "  %9s %10s %12s %10s %12s %10s %7s\n" rows "lists/s" "CPU ms/list" "ns/row" "faults/list" "direct/s" ratio
for n in "${sizes[@]}"; do
  f="$work/service.$n"
  s=$(awk '{ print $1 }' "$f" | median) d=$(median <"$work/direct.$n")
  printf "  %9s %10.1f %12.3f %10.1f %12.1f %10.1f %7.2f\n" "$n" "$s" \
    "$(awk '{ print $2 }' "$f" | median)" "$(awk '{ print $3 }' "$f" | median)" \
    "$(awk '{ print $4 }' "$f" | median)" "$d" "$(awk -v a="$s" -v b="$d" 'BEGIN { print (b > 0 ? a / b : 0) }')"
done

largest=${sizes[-1]}
p=${pid[$largest]}
rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
sleep 2  # large answers' memory goes back a second after the last one
idle=$(rss "$p")
bytes=$(curl -s "http://127.0.0.1:${port[$largest]}/api/v1/endpoints" | wc -c)
curls=()
for _ in $(seq 1 8); do
  curl -s -o /dev/null "http://127.0.0.1:${port[$largest]}/api/v1/endpoints" &
  curls+=("$!")
done
wait "${curls[@]}"
sleep 2
printf "8 concurrent lists of %s rows (%.1f MiB each): RSS before %s MiB, peak %s MiB, after %s MiB\n" \
  "$largest" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$idle" \
  "$(awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$p/status")" "$(rss "$p")"

echo "lookups at 8 connections, ${seconds}s:"
for n in "$largest" lookup100; do
  id=bench-0000001
  [[ $n == lookup100 ]] && id=edge-01
  printf "  %-10s %s lookups/s\n" "$([[ $n == lookup100 ]] && echo "100 rows" || echo "$n rows")" \
    "$(wrk -t 1 -c 8 -d "${seconds}s" "http://127.0.0.1:${port[$n]}/api/v1/endpoints/$id" | awk '/^Requests\/sec:/ { print $2 }')"
done
