#!/usr/bin/env bash
# Builds everything and runs every test suite: the Linux build, then the same suites
# under AddressSanitizer and UndefinedBehaviorSanitizer, the lint, the concurrency tests
# under ThreadSanitizer, a packager's Release build with its consumers, then the Windows
# builds: the 32-bit psrl.dll, whose suites run under 32-bit Wine on emulated i386, and
# the 64-bit one, whose suites run under wine64; last the fuzzers. Exits non-zero when
# any fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

for preset in release asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done

# Permission bits do not bind root, so the cases of a store the host may not change skip
# themselves there: as root, run them again as an unprivileged user, from copies it can
# reach wherever the build tree lies.
if [[ $(id -u) -eq 0 ]]; then
  echo "== release: the permission cases as user nobody"
  scripts/run_as_nobody.sh build/release
fi

scripts/lint.sh build/asan

# The threaded and multi-process tests under ThreadSanitizer.
echo "== tsan: configure, build and the concurrency tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

# A packager's build: Release (-O3) with GCC and its suites, `cmake --install` into a
# prefix, the consumer projects and the installed C example host against it (with the
# installed documents' links); then clang at -O3, built.
echo "== release-o3: configure, build, tests, install, consumers, examples"
started=$SECONDS
cmake --preset release-o3 >/dev/null
cmake --build --preset release-o3 -j "$jobs"
ctest --preset release-o3 -j "$jobs"
rm -rf build/release-o3/prefix
cmake --install build/release-o3 --prefix build/release-o3/prefix
PSRL_JOBS=$jobs scripts/consumers.sh build/release-o3/prefix
scripts/examples.sh build/release-o3/prefix
cmake --preset release-clang >/dev/null
cmake --build --preset release-clang -j "$jobs"
echo "== release-o3: $((SECONDS - started)) s"

# The Windows builds: mingw32 is the shipping target, whose i386 test programs run under
# 32-bit Wine with qemu emulating the processor (cmake/wine32-run.sh); mingw64 runs the
# same suites under wine64. Each runs in a Wine prefix inside its build tree, checks the
# DLL's export and import tables, and packs its release archive, which it then uses as an
# integrator does: the hosts built against it, and for mingw64 also run under Wine (about
# 8 s; the 32-bit hosts would start under emulation, and their build proves the package).
for preset in mingw32 mingw64; do
  echo "== $preset: configure and build"
  started=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
  # Reports made while a recorder process writes the store as the product's recorder does:
  # nothing lost, no running session touched, no wrong value, none delivered twice.
  PSRL_RECORDER_TEST=1 PSRL_RECORDER_ROUNDS=3 \
    ctest --preset "$preset" -R RecorderTest --output-on-failure -V
  RUN_HOST=$([[ $preset == mingw64 ]] && echo 1 || echo 0) scripts/release_archive.sh "build/$preset"
  echo "== $preset: $((SECONDS - started)) s"
done

# The libFuzzer targets, 60 seconds each, from their committed seed corpora.
echo "== fuzz"
started=$SECONDS
PSRL_JOBS=$jobs scripts/fuzz.sh 60
echo "== fuzz: $((SECONDS - started)) s"
