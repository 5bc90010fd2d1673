#!/usr/bin/env bash
# Runs every test: installs dependencies, checks the formatting, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer, starts a throwaway
# MariaDB, runs CTest, then builds the concurrency tests with
# ThreadSanitizer and runs them.
#
#   scripts/test.sh           the default run
#   scripts/test.sh --long    also runs every fuzzer for a bounded time, the
#                             service over a Galera cluster under node and
#                             instance faults (examples/cluster/, which
#                             installs its own packages; about two minutes),
#                             and the package under a booted systemd
#                             (tests/integration/systemd_unit_test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

long=0
[[ "${1:-}" == "--long" ]] && long=1

bash scripts/deps.sh

# Formatting first: the repository's .clang-format on every C++ file.
if ! find src tests fuzz bench -name '*.cpp' -o -name '*.h' | sort |
  xargs clang-format --dry-run --Werror; then
  echo "test: formatting differs from .clang-format (run clang-format -i on the files above)" >&2
  exit 1
fi

jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DSANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$jobs"

db_dir="$root/.test/mariadb"
rm -rf "$db_dir"
cleanup() { bash scripts/mariadb.sh stop "$db_dir" || true; }
trap cleanup EXIT
# The throwaway MariaDB also offers TLS, for the tests that connect with it,
# with a CA and a certificate for 127.0.0.1 and localhost made here.
tls_dir="$root/.test/tls"
rm -rf "$tls_dir"
mkdir -p "$tls_dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Test CA" \
  -keyout "$tls_dir/ca.key" -out "$tls_dir/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$tls_dir/server.key" -out "$tls_dir/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$tls_dir/server.ext"
openssl x509 -req -in "$tls_dir/server.csr" -CA "$tls_dir/ca.pem" -CAkey "$tls_dir/ca.key" \
  -CAcreateserial -days 2 -extfile "$tls_dir/server.ext" -out "$tls_dir/server.pem" 2>/dev/null
chmod 644 "$tls_dir"/*
TEST_DB_PORT=$(bash scripts/mariadb.sh start "$db_dir" "" --ssl-ca="$tls_dir/ca.pem" \
  --ssl-cert="$tls_dir/server.pem" --ssl-key="$tls_dir/server.key")
export TEST_DB_PORT TEST_DB_SOCKET="$db_dir/mysqld.sock" TEST_DB_DIR="$db_dir"
export TEST_DB_TLS_CA="$tls_dir/ca.pem"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs"

if [[ -n "$(ls tests/concurrency/*_test.cpp 2>/dev/null || true)" ]]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DSANITIZE=thread >/dev/null
  cmake --build build/tsan -j "$jobs" --target concurrency_tests
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -L concurrency
fi

if ((long)); then
  bash fuzz/run.sh 60
  python3 tests/integration/cluster_fault_test.py build/asan/endpoints-api
  bash tests/integration/systemd_unit_test.sh build/asan/package/endpoints-api_*.deb
fi
