#!/usr/bin/env bash
# Runs the tests of stores the host may not change as the unprivileged user nobody:
#   scripts/run_as_nobody.sh BUILD_FOLDER
# The library's test program and the library are copied where that user can reach them;
# the psrl command's tests run from the build folder, which must be readable by all. Fails
# when a case fails or skips itself (it would skip only as root).
set -euo pipefail
build=${1:?usage: run_as_nobody.sh BUILD_FOLDER}
filter='UnchangeableStoreTest.*:ProfileEngineTest.RewritesInPlaceInAReadOnlyFolder'

place=$(mktemp -d)
trap 'rm -rf "$place"' EXIT
cp "$build/tests/psrl_unit_tests" "$build/src/libpsrl.so" "$place/"
chmod 755 "$place"
# Stores of another user (root) in folders of nobody's: one whose mode lets nobody write it,
# one that it may only read.
store='[a]\nUserID=5\nGameFullPath=/g/a\nGamingTime=7\n[b]\nUserID=5\nGameFullPath=/g/b\nGamingTime=7\n'
foreign=()
for mode in 666 644; do
  folder=$place/foreign-$mode
  mkdir "$folder"
  printf "$store" >"$folder/plg.dat"
  chmod "$mode" "$folder/plg.dat"
  chown nobody:nogroup "$folder"
  foreign+=("$folder")
done
log=$place/log
# Runs a test program as nobody with `filter`; fails unless every case ran and passed
# (`passed`: the count GoogleTest reports, a pattern).
run_cases() {
  local what=$1 passed=$2
  shift 2
  if ! TMPDIR=/tmp "$@" >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  cat "$log"
  if grep -q '\[  SKIPPED \]' "$log" || ! grep -q "\[  PASSED  \] $passed" "$log"; then
    echo "run_as_nobody: a permission case $what did not run" >&2
    exit 1
  fi
}
run_cases "of the library" '[1-9]' env PSRL_TEST_LIBRARY="$place/libpsrl.so" \
  PSRL_TEST_FOREIGN_STORES="${foreign[0]}:${foreign[1]}" \
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$place/psrl_unit_tests" --gtest_filter="$filter"

# The psrl command on such a store, and --output to a file or folder it may not write.
tool_filter='ReportSafetyTest.OutputTargets:ReportSafetyTest.NoLineGoesOutWhileTheStoreCannotBeChanged:ReportSafetyTest.OutputInAReadOnlyFolder'
run_cases "of the psrl command" 3 setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$build/tests/tool/psrl_tool_tests" --gtest_filter="$tool_filter"
