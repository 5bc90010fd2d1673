#!/usr/bin/env bash
# Installs every build, test and run dependency from Debian's packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev
  libboost1.81-dev libboost-json1.81-dev libboost-stacktrace1.81-dev
  libfmt-dev libfyaml-dev libtomlplusplus-dev libutf8proc-dev
  libmariadb-dev
  libgtest-dev libgmock-dev clang-format
  mariadb-server-core mariadb-client-core
  python3 curl tzdata
  wrk
  dpkg-dev file systemd openssl nginx python3-jsonschema python3-yaml
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
