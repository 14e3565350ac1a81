#!/usr/bin/env bash
# Peak memory of a process that reports one store, against the store's size: the
# benchmark's ordinary store (100,000 sessions over 250 tallies) and stores with a tally
# per session, the case where a report holds the most beside the store's own bytes.
# Builds preset bench; each store is reported once by bench/peak_memory.cpp in a fresh
# process, with a host buffer of 64 MiB, and prints a table.
#
#   scripts/bench_memory.sh                                   # 100,000 to 2,080,000 sessions
#   PSRL_BENCH_MEMORY_SIZES="500000" scripts/bench_memory.sh  # stores with a tally per session
#   PSRL_BENCH_LIBRARY=/path/libpsrl.so scripts/bench_memory.sh   # another build of the library
#
# The largest store takes about 500 MB of disk and, while it is generated, 1.5 GB of memory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sizes=${PSRL_BENCH_MEMORY_SIZES-"100000 500000 2080000"}

echo "bench: building (preset bench)" >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target psrl generate_store psrl_peak_memory >/dev/null
bin=build/bench/bench
library=${PSRL_BENCH_LIBRARY:-build/bench/src/libpsrl.so}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/psrl-bench-memory-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One report of a store generated with the given options; prints a row of the table.
measure() {
  local label=$1 sessions=$2
  shift 2
  local folder=$scratch/store
  rm -rf "$folder"
  mkdir "$folder"
  "$bin/generate_store" --sessions "$sessions" "$@" --seed 2026 "$folder/plg.dat"
  printf '[Ctrl]\r\nUploadPSR=1\r\n' >"$folder/psrl.ini"
  cp "$library" "$folder/libpsrl.so"
  local out
  out=$("$bin/psrl_peak_memory" "$folder")
  local before after store seconds written
  before=$(sed -n 's/.*before_kib=\([0-9]*\).*/\1/p' <<<"$out")
  after=$(sed -n 's/.*after_kib=\([0-9]*\).*/\1/p' <<<"$out")
  store=$(sed -n 's/.*store_kib=\([0-9]*\).*/\1/p' <<<"$out")
  seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
  written=$(sed -n 's/.*written=\([0-9]*\).*/\1/p' <<<"$out")
  awk -v label="$label" -v n="$sessions" -v b="$before" -v a="$after" -v s="$store" \
    -v t="$seconds" -v w="$written" 'BEGIN {
      call = a - b; lib = call - w / 1024
      printf "| %s | %d | %.0f | %.0f | %.2f× | %.0f | %.2f× | %.1f |\n",
        label, n, s / 1024, a / 1024, a / s, lib / 1024, lib / s, t }'
}

echo
echo "| store | sessions | store (MiB) | peak VmHWM (MiB) | peak / store | the call's own, without the host's lines (MiB) | that / store | seconds |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
measure "250 tallies" 100000 --games 50 --users 5
for n in $sizes; do
  measure "a tally per session" "$n" --games "$n" --users 1000
done
