#!/usr/bin/env bash
# Builds the C example host from an installation of psrl, as an integrator does (its own
# CMake project, find_package(psrl), no GoogleTest), runs it on a fresh copy of the
# installed sample store, and checks the installed documents' links:
#   scripts/examples.sh PREFIX [WORK_FOLDER]
# PREFIX holds a `cmake --install` of psrl; the host builds in WORK_FOLDER (default
# build/examples-installed). Exits non-zero when any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath "$1")
work=$(realpath -m "${2:-build/examples-installed}")
examples=$prefix/share/psrl/examples
rm -rf "$work"

echo "== examples: the C host from $examples/hosts"
cmake -S "$examples/hosts" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/build"
cmake -DWORK="$work/run" -DLIBRARY="$prefix/lib/psrl/libpsrl.so" \
  -DHOST="$work/build/psrl_host" -DSTORE="$examples/store" \
  -DEXPECTED="$examples/hosts/expected_lines.txt" \
  -P "$examples/hosts/run_host.cmake" -- "<WORK>/psrl_host"

scripts/check_doc_links.sh "$prefix/share/doc/psrl"
