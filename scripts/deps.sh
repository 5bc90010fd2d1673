#!/usr/bin/env bash
# Installs every build, test and run dependency from Debian's packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev
  libboost1.81-dev libboost-json1.81-dev libboost-stacktrace1.81-dev
  libfmt-dev libfyaml-dev libtomlplusplus-dev libutf8proc-dev
  libmariadb-dev libssl-dev
  prometheus-cpp-dev
  libgtest-dev libgmock-dev clang-format
  mariadb-server-core mariadb-client-core
  python3 curl tzdata
  wrk iproute2
  dpkg-dev file lintian systemd openssl nginx python3-jsonschema python3-yaml groff-base
)
# Test-only: promtool and a Prometheus server the tests start themselves.
SERVICE_PACKAGES=(prometheus)

not_installed() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}

export DEBIAN_FRONTEND=noninteractive
updated=0
apt_install() {
  echo "deps: installing $*" >&2
  if ((!updated)); then
    apt-get update -qq
    updated=1
  fi
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

mapfile -t missing < <(not_installed "${PACKAGES[@]}")
if ((${#missing[@]})); then apt_install "${missing[@]}"; fi

# Node.js and npm run the API description's pinned test tools (and the
# benchmarks' Node peer). Debian's packages, unless a node and an npm are
# already on the PATH (a newer Node.js from elsewhere stays as it is).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  apt_install nodejs npm
fi

# The prometheus package would start its server as a system service on
# :9090, the service's own default port, and enable it at boot. A
# policy-rc.d that refuses keeps it from starting during the install (when
# the machine has none of its own); disabling the unit keeps it off at boot.
mapfile -t missing < <(not_installed "${SERVICE_PACKAGES[@]}")
if ((${#missing[@]})); then
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [[ ! -e "$policy" ]]; then
    trap 'rm -f "$policy"' EXIT
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    made_policy=1
  fi
  apt_install "${missing[@]}"
  if ((made_policy)); then
    rm -f "$policy"
    trap - EXIT
  fi
  if command -v systemctl >/dev/null; then
    systemctl disable prometheus.service >/dev/null 2>&1 || true
  fi
fi
