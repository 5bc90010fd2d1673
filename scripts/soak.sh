#!/usr/bin/env bash
# The reliability suite: every scenario from one command, each bounded in
# count and time and stopping by itself, loopback only; ends with a table of
# figures and a pass or fail per scenario (exit status 1 when any fails).
#
#   scripts/soak.sh            the full sizes
#   scripts/soak.sh --quick    small sizes, for trying changes
#   scripts/soak.sh load soak  only the named scenarios
#
# Scenarios: soak, load, db-kill, db-freeze, hostile, lifecycle, fuzz, tsan.
# Sizes (environment overrides): LOAD_CONNS (10000) LOAD_LOOKUP_CONNS (a tenth) LOAD_SECONDS (30)
# SOAK_REQUESTS (2000000) SOAK_WARMUP (1000000) OUTAGE_SECONDS (5) FREEZE_SECONDS (5)
# HOSTILE_SCALE (1) LIFECYCLE_CONNS (300000) FUZZ_SECONDS (60 per fuzzer).
# Builds: SOAK_BUILD (build/soak, release), TSAN_BUILD (build/tsan).
# Scratch files and the MariaDB: SOAK_WORK (.test/soak).
# The service, the load generators and the throwaway MariaDB (under .test/soak/)
# are started here and stopped by their pids.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
only=()
for a in "$@"; do
  case "$a" in
    --quick) quick=1 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) only+=("$a") ;;
  esac
done
if ((quick)); then
  : "${LOAD_CONNS:=1000}" "${LOAD_SECONDS:=5}" "${SOAK_REQUESTS:=100000}" "${SOAK_WARMUP:=20000}"
  : "${OUTAGE_SECONDS:=3}" "${FREEZE_SECONDS:=3}" "${HOSTILE_SCALE:=0.2}" "${FUZZ_SECONDS:=5}"
  : "${LIFECYCLE_CONNS:=20000}"
fi
: "${LOAD_CONNS:=10000}" "${LOAD_SECONDS:=30}" "${SOAK_REQUESTS:=2000000}" "${SOAK_WARMUP:=1000000}"
: "${OUTAGE_SECONDS:=5}" "${FREEZE_SECONDS:=5}" "${HOSTILE_SCALE:=1}" "${FUZZ_SECONDS:=60}"
: "${LIFECYCLE_CONNS:=300000}"
: "${SOAK_BUILD:=build/soak}" "${TSAN_BUILD:=build/tsan}"

wanted() {
  ((${#only[@]} == 0)) && return 0
  local s
  for s in "${only[@]}"; do [[ "$s" == "$1" ]] && return 0; done
  return 1
}

# Thousands of sockets on each side.
ulimit -n 65535 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work="${SOAK_WORK:-$root/.test/soak}"
mkdir -p "$work"
db_dir="$work/mariadb"
service_pid=""
bg_pids=()

cleanup() {
  local p
  for p in "${bg_pids[@]}"; do kill "$p" 2>/dev/null; done
  if [[ -n "$service_pid" ]]; then kill -KILL "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; fi
  if [[ -f "$db_dir/mysqld.pid" ]]; then kill -CONT "$(cat "$db_dir/mysqld.pid")" 2>/dev/null; fi
  bash scripts/mariadb.sh stop "$db_dir" >/dev/null 2>&1
}
trap cleanup EXIT

log() { echo "soak: $*" >&2; }

results=()
failures=0
record() {  # name, pass|fail, figures
  results+=("$1|$2|$3")
  [[ "$2" == pass ]] || failures=$((failures + 1))
  log "$1: $2 ($3)"
}

# key=value lookup in a loadgen or hostile line
val() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }

clean_run() {  # a loadgen line: every answer right, none lost, none refused
  [[ -n "$1" ]] && (($(val "$1" wrong) == 0 && $(val "$1" lost) == 0 &&
    $(val "$1" refused) == 0 && $(val "$1" conn_errors) == 0 && $(val "$1" sent) > 0))
}

log "building the service ($SOAK_BUILD, release) and the load generator"
cmake -S . -B "$SOAK_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF -DBUILD_BENCH=ON >/dev/null &&
  cmake --build "$SOAK_BUILD" -j2 --target endpoints-api loadgen closing_load >/dev/null || { log "build failed"; exit 1; }
loadgen="$SOAK_BUILD/tests/soak/loadgen"
closing_load="$SOAK_BUILD/tests/soak/closing_load"
binary="$SOAK_BUILD/endpoints-api"

log "starting MariaDB under $db_dir"
bash scripts/mariadb.sh stop "$db_dir" >/dev/null 2>&1
db_port=$(bash scripts/mariadb.sh start "$db_dir") || { log "MariaDB did not start"; exit 1; }
bash scripts/mariadb.sh seed "$db_dir" || { log "seeding failed"; exit 1; }
db_pid() { cat "$db_dir/mysqld.pid"; }
db_user_connections() {
  mariadb --no-defaults --protocol=socket --socket="$db_dir/mysqld.sock" -uroot -N -e \
    "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER='endpoints'"
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/config.yaml" <<EOF
server:
  addr: "127.0.0.1:$port"
db:
  host: "127.0.0.1"
  port: "$db_port"
  user: "endpoints"
  pass: "$(cat "$db_dir/password")"
  name: "endpoints"
EOF
chmod 600 "$work/config.yaml"

# The access log of millions of requests goes nowhere; standard error is kept.
"$binary" -config "$work/config.yaml" >/dev/null 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.1
done
curl -s -o /dev/null "http://127.0.0.1:$port/health" || { log "the service did not start"; cat "$work/service.err" >&2; exit 1; }
log "service pid $service_pid on 127.0.0.1:$port, MariaDB on $db_port"

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$service_pid/status"; }
fds() { ls "/proc/$service_pid/fd" | wc -l; }
alive() { kill -0 "$service_pid" 2>/dev/null; }
# Bytes the service's heap has in use (glibc's malloc_stats, called through
# gdb, writes to the service's standard error); empty without gdb.
heap_in_use() {
  command -v gdb >/dev/null || return 0
  gdb -p "$service_pid" -batch -ex 'call (void)malloc_stats()' >/dev/null 2>&1
  sleep 0.2
  grep -a -A2 '^Total (incl. mmap):' "$work/service.err" | tr -d '\0' |
    awk '/in use bytes/ {v = $NF} END {if (v != "") print v}'
}
mb() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }

HEALTH=(--get /health 200 '={"status":"ok"}')
LOOKUP=(--get /api/v1/endpoints/edge-01 200 '={"code":0,"data":{"id":"edge-01"},"msg":"success"}')
MIX=("${HEALTH[@]}" "${LOOKUP[@]}"
  --get /api/v1/time 200 '^{"code":0,"data":{"server_time":"'
  --get /api/v1/endpoints 200 '={"code":0,"data":[{"id":"edge-01"},{"id":"edge-02"},{"id":"edge-03"}],"msg":"success"}'
  --get /api/v1/endpoints/missing 404 '={"code":404,"msg":"not found"}'
  --get /api/v1/endpoints/edge-03 200 '={"code":0,"data":{"id":"edge-03"},"msg":"success"}'
  --get /no/such/route 404 '=404 page not found')

# Settles the pool and the descriptors: a few database requests, then waits
# (up to a minute) until the service's descriptors stop changing and at most
# the two idle database connections remain, so that figures taken afterwards
# are not those of work still draining from an earlier scenario.
settle() {
  "$loadgen" --port "$port" --conns 4 --requests 40 "${LOOKUP[@]}" >/dev/null
  local before after
  for _ in $(seq 1 60); do
    before=$(fds)
    sleep 1
    after=$(fds)
    ((before == after && $(db_user_connections) <= 2)) && break
  done
}

if wanted soak; then
  # The warm-up is long enough for the allocator to reach its working size:
  # resident memory climbs for the first several hundred thousand requests
  # of this mix (by about 9 MiB, more slowly each time) and then stays flat.
  log "soak: $SOAK_WARMUP requests of warm-up, then $SOAK_REQUESTS mixed requests"
  warm=$("$loadgen" --port "$port" --conns 50 --requests "$SOAK_WARMUP" --seconds 3600 "${MIX[@]}" | tail -1)
  settle
  rss0=$(rss_kb) fds0=$(fds) heap0=$(heap_in_use)
  out=$("$loadgen" --port "$port" --conns 50 --requests "$SOAK_REQUESTS" --seconds 3600 --watch "$service_pid" "${MIX[@]}" | tail -1)
  log "soak: $out"
  settle
  rss1=$(rss_kb) fds1=$(fds) heap1=$(heap_in_use)
  figs="$(val "$out" sent) requests, $(val "$out" ok) right, lost $(val "$out" lost), $(val "$out" rps) req/s; RSS $(mb "$rss0") -> $(mb "$rss1"), heap in use ${heap0:-?} -> ${heap1:-?} B, fds $fds0 -> $fds1"
  # No leak: descriptors and resident memory within 5% of the warm baseline
  # (the heap in use is printed beside them, to tell a leak from pages the
  # allocator keeps).
  if clean_run "$warm" && clean_run "$out" && (($(val "$out" ok) == $(val "$out" sent))) &&
    ((fds1 * 100 <= fds0 * 105)) && ((rss1 * 100 <= rss0 * 105)) && alive; then
    record soak pass "$figs"
  else
    record soak fail "$figs"
  fi
fi

if wanted load; then
  # Every lookup in flight holds a database connection of its own (the pool
  # has no upper bound), so the service needs a descriptor per client and one
  # per lookup in flight: LOAD_LOOKUP_CONNS of the clients (a tenth by
  # default) alternate /health and a lookup, the others ask for /health only,
  # which keeps both within the open-file limit ($(ulimit -n) here).
  : "${LOAD_LOOKUP_CONNS:=$((LOAD_CONNS / 10))}"
  log "load: $LOAD_CONNS keep-alive connections for ${LOAD_SECONDS}s, $LOAD_LOOKUP_CONNS of them also on a lookup"
  settle
  "$loadgen" --port "$port" --conns "$LOAD_LOOKUP_CONNS" --seconds "$LOAD_SECONDS" --drain 60 --ramp 50 \
    "${HEALTH[@]}" "${LOOKUP[@]}" >"$work/load-lookup.txt" &
  l=$!
  bg_pids+=("$l")
  a=$("$loadgen" --port "$port" --conns "$((LOAD_CONNS - LOAD_LOOKUP_CONNS))" --seconds "$LOAD_SECONDS" \
    --drain 60 --ramp 200 --watch "$service_pid" "${HEALTH[@]}" | tail -1)
  wait "$l"
  b=$(tail -1 "$work/load-lookup.txt")
  log "load: /health clients $a"
  log "load: lookup clients $b"
  sum() { echo $(($(val "$a" "$1") + $(val "$b" "$1"))); }
  figs="$(sum connections) conns, $(sum sent) requests, $(sum ok) right, wrong $(sum wrong), lost $(sum lost), refused $(sum refused), conn errors $(sum conn_errors), $(sum rps) req/s, p99 $(val "$a" p99_ms)/$(val "$b" p99_ms) ms, peak RSS $(mb "$(val "$a" peak_rss_kb)"), peak fds $(val "$a" peak_fds)"
  if clean_run "$a" && clean_run "$b" && (($(sum connections) == LOAD_CONNS && $(sum ok) == $(sum sent))) && alive; then
    record load pass "$figs"
  else
    record load fail "$figs"
  fi
fi

if wanted db-kill; then
  log "db-kill: MariaDB killed under load, restarted after ${OUTAGE_SECONDS}s"
  settle
  fds0=$(fds)
  secs=$((OUTAGE_SECONDS + 10))
  "$loadgen" --port "$port" --conns 100 --seconds "$secs" "${HEALTH[@]}" >"$work/kill-health.txt" &
  h=$!
  bg_pids+=("$h")
  "$loadgen" --port "$port" --conns 20 --seconds "$secs" "${LOOKUP[@]}" \
    --alt /api/v1/endpoints/edge-01 500 "={\"code\":1,\"msg\":\"dial tcp 127.0.0.1:$db_port: connect: connection refused\"}" \
    --alt /api/v1/endpoints/edge-01 500 '={"code":1,"msg":"invalid connection"}' >"$work/kill-db.txt" &
  d=$!
  bg_pids+=("$d")
  sleep 3
  kill -KILL "$(db_pid)"
  sleep "$OUTAGE_SECONDS"
  bash scripts/mariadb.sh start "$db_dir" "$db_port" >/dev/null || log "db-kill: MariaDB did not come back"
  back=$(curl -s "http://127.0.0.1:$port/api/v1/endpoints/edge-01")
  wait "$h" "$d"
  hout=$(tail -1 "$work/kill-health.txt") dout=$(tail -1 "$work/kill-db.txt")
  log "db-kill: /health $hout"
  log "db-kill: lookup $dout"
  settle
  fds1=$(fds) conns=$(db_user_connections)
  outage=$(grep -c 'connect: connection refused' "$work/service.err")
  figs="/health $(val "$hout" ok)/$(val "$hout" sent) right; lookups $(val "$dout" ok) right, $(val "$dout" alt) outage 500s, wrong $(val "$dout" wrong), lost $(val "$dout" lost); first after restart: ${back:0:20}...; fds $fds0 -> $fds1, DB connections after $conns"
  if clean_run "$hout" && (($(val "$hout" ok) == $(val "$hout" sent))) && clean_run "$dout" &&
    (($(val "$dout" alt) > 0 && $(val "$dout" ok) > 0)) &&
    [[ "$back" == '{"code":0,"data":{"id":"edge-01"},"msg":"success"}' ]] &&
    ((fds1 <= fds0 && conns <= 2)) && alive; then
    record db-kill pass "$figs"
  else
    record db-kill fail "$figs"
  fi
  : "$outage"
fi

if wanted db-freeze; then
  log "db-freeze: MariaDB stopped (SIGSTOP) for ${FREEZE_SECONDS}s"
  settle
  secs=$((FREEZE_SECONDS + 6))
  "$loadgen" --port "$port" --conns 50 --seconds "$secs" "${HEALTH[@]}" >"$work/freeze-health.txt" &
  h=$!
  bg_pids+=("$h")
  "$loadgen" --port "$port" --conns 20 --seconds "$secs" "${LOOKUP[@]}" >"$work/freeze-db.txt" &
  d=$!
  bg_pids+=("$d")
  sleep 2
  kill -STOP "$(db_pid)"
  sleep "$FREEZE_SECONDS"
  kill -CONT "$(db_pid)"
  wait "$h" "$d"
  hout=$(tail -1 "$work/freeze-health.txt") dout=$(tail -1 "$work/freeze-db.txt")
  log "db-freeze: /health $hout"
  log "db-freeze: lookup $dout"
  figs="/health $(val "$hout" ok)/$(val "$hout" sent) right, slowest $(val "$hout" max_ms) ms; lookups $(val "$dout" ok)/$(val "$dout" sent) right, lost $(val "$dout" lost), slowest $(val "$dout" max_ms) ms"
  # /health is not held up by the frozen database (well under a second);
  # the lookups waited for it and then completed.
  if clean_run "$hout" && clean_run "$dout" && (($(val "$hout" ok) == $(val "$hout" sent))) &&
    (($(val "$dout" ok) == $(val "$dout" sent))) &&
    awk -v h="$(val "$hout" max_ms)" -v d="$(val "$dout" max_ms)" -v f="$FREEZE_SECONDS" \
      'BEGIN {exit !(h < 1000 && d >= f * 1000 * 0.8)}' && alive; then
    record db-freeze pass "$figs"
  else
    record db-freeze fail "$figs"
  fi
fi

if wanted hostile; then
  log "hostile: hostile clients beside normal ones"
  settle
  fds0=$(fds) rss0=$(rss_kb)
  "$loadgen" --port "$port" --conns 50 --seconds 20 "${MIX[@]}" >"$work/hostile-normal.txt" &
  n=$!
  bg_pids+=("$n")
  hout=$(python3 tests/soak/hostile.py "$port" "$HOSTILE_SCALE" | tail -1)
  wait "$n"
  nout=$(tail -1 "$work/hostile-normal.txt")
  log "hostile: $hout"
  log "hostile: normal clients $nout"
  settle
  fds1=$(fds) rss1=$(rss_kb)
  figs="$(val "$hout" tried) hostile connections, $(val "$hout" failed) wrong; normal clients $(val "$nout" ok)/$(val "$nout" sent) right, lost $(val "$nout" lost); fds $fds0 -> $fds1; RSS $(mb "$rss0") -> $(mb "$rss1")"
  if [[ -n "$hout" ]] && (($(val "$hout" failed) == 0 && $(val "$hout" tried) > 0)) && clean_run "$nout" &&
    (($(val "$nout" ok) == $(val "$nout" sent) && fds1 <= fds0)) && alive; then
    record hostile pass "$figs"
  else
    record hostile fail "$figs"
  fi
fi

if wanted lifecycle; then
  # Clients that close, half-close or reset with their last bytes, after a
  # keep-alive exchange, after a Connection: close answer, around an urgent
  # byte (tests/support/closing_clients.h), every kind in turn from four
  # threads at full speed; /health is asked on a new connection every
  # 100 ms throughout. A service that kept a descriptor for any of them
  # would end above its starting count, or with sockets in CLOSE-WAIT.
  log "lifecycle: $LIFECYCLE_CONNS connections that end at awkward moments"
  settle
  "$closing_load" --port "$port" --connections 5000 >/dev/null  # past the first allocations
  settle
  fds0=$(fds) rss0=$(rss_kb)
  out=$("$closing_load" --port "$port" --connections "$LIFECYCLE_CONNS" --seconds 1200 | tail -1)
  log "lifecycle: $out"
  settle
  fds1=$(fds) rss1=$(rss_kb)
  waiting=$(ss -Htan state close-wait "( sport = :$port )" | wc -l)
  figs="$(val "$out" connections) connections, $(val "$out" failed) wrong, $(val "$out" per_second)/s; /health $(val "$out" probes_failed) of $(val "$out" probes) probes unanswered, slowest $(val "$out" probe_max_ms) ms; fds $fds0 -> $fds1, CLOSE-WAIT $waiting; RSS $(mb "$rss0") -> $(mb "$rss1")"
  if [[ -n "$out" ]] && (($(val "$out" connections) == LIFECYCLE_CONNS && $(val "$out" failed) == 0)) &&
    (($(val "$out" probes) > 0 && $(val "$out" probes_failed) == 0)) &&
    ((fds1 <= fds0 && waiting == 0 && rss1 * 100 <= rss0 * 105)) && alive; then
    record lifecycle pass "$figs"
  else
    record lifecycle fail "$figs"
  fi
fi

if wanted fuzz; then
  log "fuzz: every fuzzer for ${FUZZ_SECONDS}s"
  if bash fuzz/run.sh "$FUZZ_SECONDS" 2>"$work/fuzz.log"; then status=pass; else status=fail; fi
  targets=$(grep -c '^fuzz: .* for ' "$work/fuzz.log")
  execs=$(awk '/^stat::number_of_executed_units/ {s += $2} END {print s + 0}' "$work/fuzz.log")
  record fuzz "$status" "$targets fuzzers x ${FUZZ_SECONDS}s, $execs inputs run, crashes: $(grep -c 'failed; the input' "$work/fuzz.log")"
fi

if wanted tsan; then
  log "tsan: concurrency tests under ThreadSanitizer ($TSAN_BUILD)"
  if cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
    -DSANITIZE=thread >/dev/null && cmake --build "$TSAN_BUILD" -j2 --target concurrency_tests >"$work/tsan-build.log" 2>&1 &&
    TEST_DB_PORT="$db_port" TEST_DB_SOCKET="$db_dir/mysqld.sock" TEST_DB_DIR="$db_dir" TSAN_OPTIONS=halt_on_error=1 \
      ctest --test-dir "$TSAN_BUILD" --output-on-failure -L concurrency >"$work/tsan.log" 2>&1; then
    status=pass
  else
    status=fail
    tail -30 "$work/tsan.log" "$work/tsan-build.log" >&2 2>/dev/null
  fi
  record tsan "$status" "$(grep -E 'tests passed|tests failed' "$work/tsan.log" 2>/dev/null || echo 'did not run')"
fi

alive || { log "the service died; its standard error:"; tail -20 "$work/service.err" >&2; }

printf '\n%-10s %-5s %s\n' scenario result figures
printf '%-10s %-5s %s\n' -------- ----- -------
for r in "${results[@]}"; do
  IFS='|' read -r name status figs <<<"$r"
  printf '%-10s %-5s %s\n' "$name" "$status" "$figs"
done
((failures == 0))
