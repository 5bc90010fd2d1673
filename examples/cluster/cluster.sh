#!/usr/bin/env bash
# endpoints-api over a three-node MariaDB Galera cluster, all on loopback:
#
#   nginx ─▶ instance 1, instance 2 ─▶ HAProxy (TCP) ─▶ node 1, node 2, node 3
#
#   cluster.sh start [DIR]    start whatever is not running: on a stopped
#                             cluster everything, afresh (node 1 bootstraps,
#                             nodes 2 and 3 join through state transfer); on a
#                             running one the parts that died (a node rejoins)
#   cluster.sh stop [DIR]     stop every process it started, by pid
#   cluster.sh status [DIR]   each part, its pid and state; exit 0 when all run
#
# DIR (default .cluster/ in the repository) keeps the state: cluster.env
# (ports, paths; KEY=VALUE lines), the pid files, the configurations and the
# logs. The nodes' folders go to DIR/nodes when the mysql account can reach
# it, else to a folder under /tmp named in cluster.env; stop removes them and
# keeps each node's log as DIR/nodeN.log.
#
# Runs as root: installs its packages from Debian (galera-4, rsync, haproxy,
# mariadb-server with no system service started, nginx) and builds the
# release binary as scripts/run.sh does; ENDPOINTS_API_BINARY names another
# binary to run. Every address is 127.0.0.1, every port chosen free at the
# first start and kept in cluster.env.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

cmd=${1:-}
state=${2:-$root/.cluster}
usage() { sed -n '2,22p' "$0" >&2; exit 2; }
[[ "$cmd" == start || "$cmd" == stop || "$cmd" == status ]] || usage
mkdir -p "$state"
state=$(cd "$state" && pwd)
env_file="$state/cluster.env"

NODES=(1 2 3)
INSTANCES=(1 2)

log() { echo "cluster: $*" >&2; }

install_packages() {
  bash "$root/scripts/deps.sh"
  local p missing=()
  for p in galera-4 rsync haproxy mariadb-server nginx; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  log "installing ${missing[*]}"
  # mariadb-server brings the state transfer scripts; its package would also
  # start a system MariaDB (and haproxy's a system HAProxy): policy-rc.d
  # forbids that for the duration of the install, and whatever was there
  # before comes back however the install ends.
  (
    policy=/usr/sbin/policy-rc.d
    saved=""
    if [[ -e $policy ]]; then
      saved="$policy.endpoints-api-saved"
      mv "$policy" "$saved"
    fi
    trap 'rm -f "$policy"; [[ -z "$saved" ]] || mv "$saved" "$policy"' EXIT
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  )
}

binary() {
  if [[ -n "${ENDPOINTS_API_BINARY:-}" ]]; then
    echo "$ENDPOINTS_API_BINARY"
    return
  fi
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" -j "$(nproc)" --target endpoints-api >&2
  echo "$root/build/release/endpoints-api"
}

# N distinct free loopback ports, one a line: every socket stays bound until
# all are chosen.
free_ports() {
  python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print("\n".join(str(s.getsockname()[1]) for s in socks))
PY
}

alive() { [[ -n "${1:-}" ]] && kill -0 "$1" 2>/dev/null; }
pid_of() { cat "$1" 2>/dev/null || true; }
# shellcheck disable=SC2153 # NODES_DIR and the ports come from cluster.env
node_dir() { echo "$NODES_DIR/node$1"; }
node_pid() { pid_of "$(node_dir "$1")/mysqld.pid"; }
part_pid() { pid_of "$state/$1.pid"; }

node_sql() {  # N SQL: as root through node N's socket
  mariadb --no-defaults --protocol=socket --socket="$(node_dir "$1")/mysqld.sock" -uroot -N -B -e "$2"
}
node_state() { node_sql "$1" "SHOW GLOBAL STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2; }

wait_for() {  # SECONDS WHAT COMMAND...: until COMMAND succeeds
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      log "$what: not after ${seconds}s"
      return 1
    fi
    sleep 0.2
  done
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
synced() { [[ "$(node_state "$1")" == Synced ]]; }

# The node's Galera options: every address on 127.0.0.1 with its own ports.
start_node() {  # N [bootstrap]
  local n=$1 peers="" i
  for i in "${NODES[@]}"; do
    local var="NODE${i}_GALERA_PORT"
    peers+="${peers:+,}127.0.0.1:${!var}"
  done
  local port_var="NODE${n}_PORT" galera_var="NODE${n}_GALERA_PORT"
  local ist_var="NODE${n}_IST_PORT" sst_var="NODE${n}_SST_PORT"
  local opts=(
    --wsrep-on=ON --wsrep-provider=/usr/lib/galera/libgalera_smm.so
    --wsrep-cluster-name=endpoints-api --wsrep-cluster-address="gcomm://$peers"
    --wsrep-node-name="node$n" --wsrep-node-address="127.0.0.1:${!galera_var}"
    --wsrep-node-incoming-address="127.0.0.1:${!port_var}"
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:${!galera_var};ist.recv_addr=127.0.0.1:${!ist_var};gcache.size=32M"
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${!sst_var}"
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB
    --innodb-buffer-pool-size=32M
  )
  [[ "${2:-}" == bootstrap ]] && opts+=(--wsrep-new-cluster)
  log "node $n: starting on 127.0.0.1:${!port_var}${2:+ (bootstrap)}"
  MARIADB_USER=mysql MARIADB_START_SECONDS=300 \
    bash "$root/scripts/mariadb.sh" start "$(node_dir "$n")" "${!port_var}" "${opts[@]}" >/dev/null
  wait_for 300 "node $n Synced" synced "$n"
}

# A health check that logs in (as a user without password or privileges)
# and asks the node's Galera state: only a node that is Synced, or serving
# as a donor (reads go on there), takes connections. A node that is up but
# out of the cluster (it answers every query with error 1047) fails it. The
# packets are the MySQL protocol's: login without a password, one query,
# quit; the quit goes first, so the node closes the connection after its
# answer and a wrong state fails at once rather than at the time-out.
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
packet() {  # SEQUENCE HEX_PAYLOAD
  local len=$((${#2} / 2))
  printf '%02x%02x%02x%02x%s' $((len & 255)) $(((len >> 8) & 255)) $((len >> 16)) "$1" "$2"
}
write_haproxy_config() {
  # capabilities: long password, 4.1 protocol, 4.1 authentication
  local login query quit i
  login=$(packet 1 "01820000""00000001""21""$(printf '00%.0s' {1..23})""$(hex haproxy_check)00""00")
  query=$(packet 0 "03$(hex "SHOW GLOBAL STATUS LIKE 'wsrep_local_state_comment'")")
  quit=$(packet 0 01)
  {
    cat <<CFG
# Generated by examples/cluster/cluster.sh.
global
    maxconn 4096
    stats socket $state/haproxy.sock mode 600 level admin

defaults
    mode tcp
    timeout connect 2s
    # the service keeps idle pooled connections: long idle time-outs
    timeout client 1h
    timeout server 1h
    timeout check 2s
    # a connection refused by a dead node is tried on another
    retries 2
    option redispatch

listen galera
    bind 127.0.0.1:$HAPROXY_PORT
    balance leastconn
    option tcp-check
    tcp-check connect
    tcp-check send-binary $login
    tcp-check send-binary $query
    tcp-check send-binary $quit
    tcp-check expect rstring (Synced|Donor)
    # out after two failed checks half a second apart (one could be a
    # passing hiccup); a node taken out loses its connections, so no client
    # keeps talking to a node that left the cluster
    default-server inter 500ms fall 2 rise 2 on-marked-down shutdown-sessions
CFG
    for i in "${NODES[@]}"; do
      local var="NODE${i}_PORT"
      echo "    server node$i 127.0.0.1:${!var} check"
    done
  } >"$state/haproxy.cfg"
}

haproxy_up() {  # the number of nodes HAProxy has in service
  python3 - "$state/haproxy.sock" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b"show stat\n")
data = b""
while chunk := s.recv(65536):
    data += chunk
rows = [l.split(",") for l in data.decode().splitlines() if l.startswith("galera,node")]
print(sum(1 for r in rows if r[17] == "UP"))
PY
}
haproxy_all_up() { [[ "$(haproxy_up 2>/dev/null)" == "${#NODES[@]}" ]]; }

start_haproxy() {
  write_haproxy_config
  haproxy -c -q -f "$state/haproxy.cfg"
  log "haproxy: starting on 127.0.0.1:$HAPROXY_PORT"
  haproxy -db -f "$state/haproxy.cfg" </dev/null >"$state/haproxy.log" 2>&1 &
  echo $! >"$state/haproxy.pid"
  wait_for 30 "haproxy with every node up" haproxy_all_up
}

start_instance() {  # N
  local n=$1 port_var="INSTANCE${1}_PORT"
  (umask 077
   cat >"$state/instance$n.yaml" <<YAML
server:
  addr: "127.0.0.1:${!port_var}"
db:
  host: "127.0.0.1"
  port: "$HAPROXY_PORT"
  user: "endpoints"
  pass: "$(cat "$(node_dir 1)/password")"
  name: "endpoints"
YAML
  )
  log "instance $n: starting on 127.0.0.1:${!port_var}"
  "$BINARY" -config "$state/instance$n.yaml" </dev/null \
    >>"$state/instance$n.out" 2>>"$state/instance$n.err" &
  echo $! >"$state/instance$n.pid"
  wait_for 30 "instance $n listening" listening "${!port_var}"
}

# nginx in front of the instances: the two-instance example with this
# cluster's ports.
start_nginx() {
  local d="$state/nginx" site
  mkdir -p "$d"/{body,proxy,fastcgi,uwsgi,scgi}
  site=$(sed -e "s/127\.0\.0\.1:9091/127.0.0.1:$INSTANCE1_PORT/" \
    -e "s/127\.0\.0\.1:9092/127.0.0.1:$INSTANCE2_PORT/" \
    -e "s/listen 80;/listen 127.0.0.1:$NGINX_PORT;/" "$root/examples/nginx/two-instances.conf")
  cat >"$d/nginx.conf" <<NGINX
# Generated by examples/cluster/cluster.sh from examples/nginx/two-instances.conf.
daemon off;
worker_processes 1;
pid $d/nginx.pid;
error_log $d/error.log;
events { worker_connections 1024; }
http {
    access_log $d/access.log;
    client_body_temp_path $d/body;
    proxy_temp_path $d/proxy;
    fastcgi_temp_path $d/fastcgi;
    uwsgi_temp_path $d/uwsgi;
    scgi_temp_path $d/scgi;
$site
}
NGINX
  nginx -q -t -p "$d" -e "$d/error.log" -c "$d/nginx.conf"
  log "nginx: starting on 127.0.0.1:$NGINX_PORT"
  nginx -p "$d" -e "$d/error.log" -c "$d/nginx.conf" </dev/null >/dev/null 2>&1 &
  echo $! >"$state/nginx.pid"
  wait_for 30 "nginx listening" listening "$NGINX_PORT"
}

# A fresh cluster: new ports, new folders.
prepare() {
  local old=""
  [[ -f "$env_file" ]] && old=$(sed -n 's/^NODES_DIR=//p' "$env_file")
  [[ -n "$old" && "$old" != "$state/nodes" && "$old" == /tmp/endpoints-api-cluster.* ]] && rm -rf "$old"
  rm -rf "$state/nodes" "$state/nginx" "$state"/*.pid "$state"/*.log "$state"/*.out "$state"/*.err "$env_file"
  local nodes_dir="$state/nodes"
  mkdir -p "$nodes_dir"
  chown mysql: "$nodes_dir"
  # The nodes run as mysql, which must reach their folders (not so under a
  # home folder such as /root).
  if ! runuser -u mysql -- test -w "$nodes_dir"; then
    rm -rf "$nodes_dir"
    nodes_dir=$(mktemp -d /tmp/endpoints-api-cluster.XXXXXX)
    chmod 755 "$nodes_dir"
    chown mysql: "$nodes_dir"
  fi
  local ports i
  mapfile -t ports < <(free_ports 16)
  {
    echo "NODES_DIR=$nodes_dir"
    for i in "${NODES[@]}"; do
      echo "NODE${i}_PORT=${ports[i * 4 - 4]}"
      echo "NODE${i}_GALERA_PORT=${ports[i * 4 - 3]}"
      echo "NODE${i}_IST_PORT=${ports[i * 4 - 2]}"
      echo "NODE${i}_SST_PORT=${ports[i * 4 - 1]}"
    done
    echo "HAPROXY_PORT=${ports[12]}"
    echo "INSTANCE1_PORT=${ports[13]}"
    echo "INSTANCE2_PORT=${ports[14]}"
    echo "NGINX_PORT=${ports[15]}"
  } >"$env_file"
}

load_env() {
  [[ -f "$env_file" ]] || return 1
  # shellcheck disable=SC1090
  source "$env_file"
}

any_running() {
  load_env || return 1
  local i p
  for i in "${NODES[@]}"; do alive "$(node_pid "$i")" && return 0; done
  for p in haproxy nginx instance1 instance2; do alive "$(part_pid "$p")" && return 0; done
  return 1
}

seed() {
  bash "$root/scripts/mariadb.sh" seed "$(node_dir 1)"
  # the health check's user: no password, no privileges, loopback only
  node_sql 1 "CREATE USER IF NOT EXISTS 'haproxy_check'@'127.0.0.1'"
}

do_start() {
  install_packages
  BINARY=$(binary)
  local i fresh=0
  if ! any_running; then
    prepare
    fresh=1
  fi
  load_env
  if ((fresh)); then
    start_node 1 bootstrap
    seed
    for i in "${NODES[@]:1}"; do start_node "$i"; done
  else
    local up=0
    for i in "${NODES[@]}"; do alive "$(node_pid "$i")" && up=$((up + 1)); done
    if ((up == 0)); then
      log "no node runs, so none can hand its state to the others: stop, then start afresh"
      return 1
    fi
    # a node that died joins the running ones again, taking their state
    for i in "${NODES[@]}"; do alive "$(node_pid "$i")" || start_node "$i"; done
  fi
  alive "$(part_pid haproxy)" || start_haproxy
  wait_for 30 "haproxy with every node up" haproxy_all_up
  for i in "${INSTANCES[@]}"; do alive "$(part_pid "instance$i")" || start_instance "$i"; done
  alive "$(part_pid nginx)" || start_nginx
  log "serving on http://127.0.0.1:$NGINX_PORT/ (state in $state)"
}

# The pids of a process's descendants, deepest last.
descendants() {
  local c
  for c in $(pgrep -P "$1" 2>/dev/null || true); do
    echo "$c"
    descendants "$c"
  done
}

stop_pid() {  # PID: TERM, then KILL after 10 s
  local pid=$1
  alive "$pid" || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

do_stop() {
  load_env || { log "nothing recorded in $state"; return 0; }
  local p c i pid children left=()
  # what a part started itself (nginx's worker, a node's state transfer
  # scripts and their rsync) is stopped after it, should it outlive it
  for p in nginx instance1 instance2 haproxy; do
    pid=$(part_pid "$p")
    alive "$pid" || continue
    log "$p: stopping pid $pid"
    children=$(descendants "$pid")
    stop_pid "$pid"
    for c in $children; do stop_pid "$c"; done
  done
  for i in "${NODES[@]}"; do
    pid=$(node_pid "$i")
    alive "$pid" || continue
    log "node $i: stopping pid $pid"
    children=$(descendants "$pid")
    bash "$root/scripts/mariadb.sh" stop "$(node_dir "$i")"
    for c in $children; do stop_pid "$c"; done
  done
  for p in nginx instance1 instance2 haproxy; do
    alive "$(part_pid "$p")" && left+=("$p")
  done
  for i in "${NODES[@]}"; do alive "$(node_pid "$i")" && left+=("node$i"); done
  if ((${#left[@]})); then
    log "still running: ${left[*]}"
    return 1
  fi
  # A stopped cluster starts afresh, so the nodes' data goes; their logs stay.
  for i in "${NODES[@]}"; do
    cp "$(node_dir "$i")/server.log" "$state/node$i.log" 2>/dev/null || true
  done
  rm -rf "$NODES_DIR"
  log "stopped"
}

do_status() {
  load_env || { log "nothing recorded in $state"; return 1; }
  local ok=0 i pid p
  for i in "${NODES[@]}"; do
    pid=$(node_pid "$i")
    local var="NODE${i}_PORT"
    if alive "$pid"; then
      printf 'node%s      pid %-7s 127.0.0.1:%-5s %s\n' "$i" "$pid" "${!var}" "$(node_state "$i" || true)"
    else
      printf 'node%s      stopped\n' "$i"
      ok=1
    fi
  done
  for p in haproxy instance1 instance2 nginx; do
    pid=$(part_pid "$p")
    local var="${p^^}_PORT" extra=""
    if alive "$pid"; then
      [[ "$p" == haproxy ]] && extra="$(haproxy_up 2>/dev/null || echo '?') of ${#NODES[@]} nodes in service"
      printf '%-10s pid %-7s 127.0.0.1:%-5s %s\n' "$p" "$pid" "${!var}" "$extra"
    else
      printf '%-10s stopped\n' "$p"
      ok=1
    fi
  done
  return "$ok"
}

case "$cmd" in
  start) do_start ;;
  stop) do_stop ;;
  status) do_status ;;
esac
