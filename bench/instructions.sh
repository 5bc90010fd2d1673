#!/usr/bin/env bash
# Instructions the service executes per request, counted by callgrind: the
# service runs under valgrind against a throwaway MariaDB; after a warm-up,
# the counts are zeroed, N requests are sent on one kept-alive connection,
# and the counts are read. User-space instructions only (the kernel's work
# is not counted): a measure of our own code's cost that does not move with
# the machine's load.
#
#   bench/instructions.sh [--admin] [N]   (default 2000 requests a route)
#
# --admin runs the service with its admin listener on, so every request is
# also counted in the request metrics.
# Prints instructions per request for /health, /api/v1/time, a lookup and a
# list of 3 rows. Loopback only; every process is ended by its pid.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
admin=0
[[ "${1:-}" == --admin ]] && { admin=1; shift; }
n=${1:-2000}
build=${DB_BENCH_BUILD:-$root/build/bench-db}
work="$root/build/instructions-work"

for tool in valgrind callgrind_control curl; do
  command -v "$tool" >/dev/null || { echo "instructions: $tool is missing (bash scripts/deps.sh)" >&2; exit 1; }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target endpoints-api -j 2 >/dev/null

source bench/common.sh
start_bench_database "$work"
port=$(free_port)
service_config "$work/config.yaml" "$port" endpoints "  max_idle: 4"
if [[ $admin == 1 ]]; then
  printf 'admin:\n  addr: "127.0.0.1:%s"\n' "$(free_port)" >>"$work/config.yaml"
fi
valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.%p" \
  "$build/endpoints-api" -config "$work/config.yaml" >"$work/out" 2>"$work/err" &
pid=$!
pids+=("$pid")
for _ in $(seq 1 300); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done

requests() {  # URL COUNT: COUNT requests on one connection
  same_requests "$1" "$2" "$work/curl.conf"
  curl -s -K "$work/curl.conf"
}

echo "user-space instructions per request, callgrind, $n requests on one connection$([[ $admin == 1 ]] && echo ", admin listener on"):"
for route in /health /api/v1/time /api/v1/endpoints/edge-01 /api/v1/endpoints; do
  url="http://127.0.0.1:$port$route"
  requests "$url" 200
  callgrind_control -z "$pid" >/dev/null 2>&1
  requests "$url" "$n"
  rm -f "$work"/callgrind."$pid".*
  callgrind_control -d "$pid" >/dev/null 2>&1
  total=$(cat "$work"/callgrind."$pid".* | awk '/^summary:/ { s += $2 } END { print s }')
  printf "  %-28s %8.0f\n" "$route" "$(awk -v t="$total" -v n="$n" 'BEGIN { print t / n }')"
done
