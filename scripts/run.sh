#!/usr/bin/env bash
# Builds the service and runs it.
#
#   scripts/run.sh [service options...]
#
# Without -config (and without CONFIG_FILE) it starts a local throwaway
# MariaDB under .run/mariadb with a few sample rows, writes a configuration
# for it to .run/config.yaml and serves on :9090. With a configuration it
# runs the service against that configuration alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF >/dev/null
# build progress goes to stderr: stdout is the service's own (access and query logs)
cmake --build build/release -j "$(nproc)" --target endpoints-api >&2

args=("$@")
has_config=0
for a in "${args[@]}"; do
  case "$a" in -config|--config|-config=*|--config=*) has_config=1 ;; esac
done
[[ -n "${CONFIG_FILE:-}" ]] && has_config=1

if ((has_config == 0)); then
  db_dir="$root/.run/mariadb"
  port=$(bash scripts/mariadb.sh start "$db_dir")
  bash scripts/mariadb.sh seed "$db_dir"
  (umask 077
   cat >"$root/.run/config.yaml" <<YAML
server:
  addr: ":9090"
db:
  host: "127.0.0.1"
  port: "$port"
  user: "endpoints"
  pass: "$(cat "$db_dir/password")"
  name: "endpoints"
YAML
  )
  echo "local MariaDB on 127.0.0.1:$port (stop it with: bash scripts/mariadb.sh stop .run/mariadb)" >&2
  args=(-config "$root/.run/config.yaml" "${args[@]}")
fi

exec build/release/endpoints-api "${args[@]}"
