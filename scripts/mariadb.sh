#!/usr/bin/env bash
# A throwaway MariaDB server, run as a plain process (never a system service).
#
#   mariadb.sh start DIR [PORT [OPTION...]]
#                                 initialise DIR if needed, start on 127.0.0.1:PORT
#                                 (a free port when none is given or it is empty);
#                                 prints the port; OPTIONs go to mariadbd after
#                                 its own, so they can also override those
#   mariadb.sh seed DIR           schema "endpoints", user "endpoints" (password
#                                 generated once into DIR/password), table
#                                 ps_endpoints with a few sample rows
#   mariadb.sh stop DIR           stop the server started in DIR, by its pid
#   mariadb.sh status DIR         exit 0 when it answers
#
# DIR holds the data, the socket (DIR/mysqld.sock), the pid file, the port
# (DIR/port) and the server log (DIR/server.log). Root logs in through the
# socket without a password; the service's own user logs in over TCP.
#
# MARIADB_USER (default root) is the account the server runs as; DIR is
# handed to it. MARIADB_START_SECONDS (default 30) bounds the wait for the
# server to answer (a Galera joiner first copies its state from a donor).
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[[ -n "$cmd" && -n "$dir" ]] || { sed -n '2,21p' "$0" >&2; exit 2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
sock="$dir/mysqld.sock"
user=${MARIADB_USER:-root}

client() { mariadb --no-defaults --protocol=socket --socket="$sock" -uroot "$@"; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

case "$cmd" in
  start)
    if [[ -f "$dir/mysqld.pid" ]] && kill -0 "$(cat "$dir/mysqld.pid")" 2>/dev/null; then
      cat "$dir/port"
      exit 0
    fi
    port=${3:-}
    [[ -n "$port" ]] || port=$(free_port)
    extra=("${@:4}")
    [[ "$user" == root ]] || chown "$user": "$dir"
    if [[ ! -d "$dir/data/mysql" ]]; then
      # --force skips the install's look-up of this host's name (which a root
      # without /etc/hosts sends to DNS, and which fails there);
      # --skip-name-resolve keeps host names out of the grant tables.
      mariadb-install-db --no-defaults --user="$user" --datadir="$dir/data" \
        --auth-root-authentication-method=socket --skip-test-db --force --skip-name-resolve >"$dir/install.log" 2>&1
    fi
    echo "$port" >"$dir/port"
    # pool-of-threads and a high connection limit: tests open thousands of
    # connections, each of which would otherwise cost a server thread.
    (ulimit -n 65535 2>/dev/null || true
     exec mariadbd --no-defaults --user="$user" --datadir="$dir/data" \
      --socket="$sock" --pid-file="$dir/mysqld.pid" \
      --bind-address=127.0.0.1 --port="$port" --skip-networking=0 \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --max-connections=12000 --open-files-limit=65535 \
      --thread-handling=pool-of-threads \
      --skip-log-bin --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
      --log-error="$dir/server.log" "${extra[@]}" </dev/null >/dev/null 2>&1) &
    server=$!
    for _ in $(seq 1 $((${MARIADB_START_SECONDS:-30} * 10))); do
      if client -e 'SELECT 1' >/dev/null 2>&1; then
        echo "$port"
        exit 0
      fi
      kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
    echo "mariadb did not start; see $dir/server.log" >&2
    tail -20 "$dir/server.log" >&2 || true
    exit 1
    ;;
  seed)
    if [[ ! -s "$dir/password" ]]; then
      (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/password")
    fi
    pass=$(cat "$dir/password")
    client <<SQL
CREATE DATABASE IF NOT EXISTS endpoints CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER IF NOT EXISTS 'endpoints'@'127.0.0.1' IDENTIFIED BY '$pass';
CREATE USER IF NOT EXISTS 'endpoints'@'localhost' IDENTIFIED BY '$pass';
GRANT SELECT ON endpoints.* TO 'endpoints'@'127.0.0.1';
GRANT SELECT ON endpoints.* TO 'endpoints'@'localhost';
CREATE TABLE IF NOT EXISTS endpoints.ps_endpoints (
  id VARCHAR(255) NOT NULL PRIMARY KEY
) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
INSERT IGNORE INTO endpoints.ps_endpoints (id) VALUES ('edge-01'), ('edge-02'), ('edge-03');
SQL
    ;;
  stop)
    if [[ -f "$dir/mysqld.pid" ]]; then
      pid=$(cat "$dir/mysqld.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$dir/mysqld.pid"
    fi
    ;;
  status)
    client -e 'SELECT 1' >/dev/null 2>&1
    ;;
  *)
    sed -n '2,21p' "$0" >&2
    exit 2
    ;;
esac
