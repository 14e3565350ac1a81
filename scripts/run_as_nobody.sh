#!/usr/bin/env bash
# Runs the tests of stores the host may not change as the unprivileged user nobody:
#   scripts/run_as_nobody.sh BUILD_FOLDER
# The test program and the library are copied where that user can reach them. Fails when a
# case fails or skips itself (it would skip only as root).
set -euo pipefail
build=${1:?usage: run_as_nobody.sh BUILD_FOLDER}
filter='UnchangeableStoreTest.*:ProfileEngineTest.RewritesInPlaceInAReadOnlyFolder'

place=$(mktemp -d)
trap 'rm -rf "$place"' EXIT
cp "$build/tests/psrl_unit_tests" "$build/src/libpsrl.so" "$place/"
chmod 755 "$place"
log=$place/log
if ! PSRL_TEST_LIBRARY=$place/libpsrl.so TMPDIR=/tmp \
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$place/psrl_unit_tests" --gtest_filter="$filter" >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
cat "$log"
if grep -q '\[  SKIPPED \]' "$log" || ! grep -q '\[  PASSED  \] [1-9]' "$log"; then
  echo "run_as_nobody: a permission case did not run" >&2
  exit 1
fi
