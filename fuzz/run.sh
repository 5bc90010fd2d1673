#!/usr/bin/env bash
# Builds every fuzz target with clang under build/fuzz and runs each for the
# given number of seconds (default 60), one after another, seeded from
# fuzz/corpus/<target>/. New inputs go to fuzz/corpus-work/<target>/ (not
# committed); a crash leaves its input there. A target that fails to build
# or finds a crash fails the script, after the others have run.
#
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ=ON -DBUILD_TESTS=OFF >/dev/null

targets=$(sed -n 's/^endpoints_fuzzer(\([A-Za-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt)
failed=()
for t in $targets; do
  work="fuzz/corpus-work/$t"
  mkdir -p "$work" "fuzz/corpus/$t"
  if ! cmake --build build/fuzz -j2 --target "$t" >"$work/build.log" 2>&1; then
    grep -m 20 -E 'error|FAILED' "$work/build.log" >&2 || true
    echo "fuzz: $t does not build (see $work/build.log)" >&2
    failed+=("$t")
    continue
  fi
  echo "fuzz: $t for ${seconds}s" >&2
  if build/fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/" \
    "$work" "fuzz/corpus/$t" 2>"$work/last.log"; then
    grep -E '^stat::number_of_executed_units' "$work/last.log" >&2 || true
  else
    tail -n 40 "$work/last.log" >&2
    echo "fuzz: $t failed; the input is under $work/" >&2
    failed+=("$t")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
