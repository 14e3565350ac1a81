#!/usr/bin/env bash
# Builds and runs the consumer projects of tests/consumers/ against psrl as an integrator
# gets it: from an install prefix with find_package(psrl) and with pkg-config (psrl.pc),
# and from the source tree with add_subdirectory(). Each host makes one GetPSR call.
#   scripts/consumers.sh PREFIX [WORK_FOLDER]
# PREFIX holds a `cmake --install` of psrl; the consumers build in WORK_FOLDER
# (default build/consumers). Exits non-zero when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath "$1")
work=${2:-build/consumers}
consumers=tests/consumers
rm -rf "$work"
mkdir -p "$work"

echo "== consumer: find_package(psrl) from $prefix"
cmake -S "$consumers/installed" -B "$work/installed" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/installed"
"$work/installed/host"

echo "== consumer: add_subdirectory(psrl)"
cmake -S "$consumers/subdirectory" -B "$work/subdirectory" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPSRL_SOURCE_DIR="$PWD" >/dev/null
cmake --build "$work/subdirectory" -j "${PSRL_JOBS:-2}"
"$work/subdirectory/host"

echo "== consumer: pkg-config psrl"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
echo "psrl $(pkg-config --modversion psrl): $(pkg-config --cflags --libs psrl)"
# shellcheck disable=SC2046  # the flags are words
cc -std=c11 -Wall -Wextra -Werror "$consumers/host.c" $(pkg-config --cflags --libs psrl) \
  -o "$work/pkg-config-host"
"$work/pkg-config-host"
