# Pieces the database benchmarks share; sourced, from the repository's root.
#
#   start_bench_database WORK   a fresh WORK folder and a throwaway MariaDB
#                               in it, seeded (schema "endpoints", 3 rows);
#                               sets db_port and pass, and on exit ends it
#                               and every pid added to the array pids
#   sql ARGS...                 the mariadb client as root on that server
#   free_port                   a free loopback port
#   same_requests URL COUNT FILE
#                               a curl configuration (curl -K FILE) that
#                               asks for URL COUNT times on one connection
#   service_config FILE PORT SCHEMA [LINES]
#                               the service's configuration for that
#                               server: listening on loopback PORT, reading
#                               SCHEMA, LINES appended (more db settings)
#   median                      the median of the numbers on standard input

pids=()
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  bash scripts/mariadb.sh stop "$bench_work/mariadb" || true
}

start_bench_database() {
  bench_work=$1
  rm -rf "$bench_work"
  mkdir -p "$bench_work"
  trap bench_cleanup EXIT
  db_port=$(bash scripts/mariadb.sh start "$bench_work/mariadb")
  bash scripts/mariadb.sh seed "$bench_work/mariadb"
  pass=$(cat "$bench_work/mariadb/password")
}

sql() { mariadb --no-defaults --protocol=socket --socket="$bench_work/mariadb/mysqld.sock" -uroot "$@"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
service_config() {
  cat >"$1" <<YAML
server:
  addr: "127.0.0.1:$2"
db:
  host: "127.0.0.1"
  port: "$db_port"
  user: "endpoints"
  pass: "$pass"
  name: "$3"
${4:-}
YAML
}
same_requests() {
  for _ in $(seq 1 "$2"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$1"; done >"$3"
}
