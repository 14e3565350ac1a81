#!/usr/bin/env bash
# Makes the release archive of a built Windows build folder with CPack, lists it, checks
# that it holds what an integrator takes, and uses it as one: unpacked, the example hosts
# and the consumer host of tests/consumers/installed (linked against psrl::psrl, so
# through psrl.lib) configured with the build's mingw toolchain and find_package(psrl)
# from the archive, built, and every relative link of its documents followed. The C
# example host and the linked one also run under Wine when RUN_HOST is 1 (CI does so for
# the 64-bit archive only: under emulated i386 Wine starts slowly, and the build proves
# the 32-bit package):
#   [RUN_HOST=1] scripts/release_archive.sh build/mingw64
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
rm -rf "$build/package"
(cd "$build" && cpack -G ZIP >/dev/null)
archive=$(ls "$build"/package/psrl-*.zip)
echo "== release archive $archive ($(stat -c %s "$archive") bytes)"
listing=$(cmake -E tar tvf "$archive")
echo "$listing"
expected=(bin/psrl.dll bin/psrl.dll.debug bin/psrl.exe lib/psrl.lib lib/psrl.def include/psrl.h
  lib/cmake/psrl/psrlConfig.cmake lib/cmake/psrl/psrlConfigVersion.cmake
  lib/cmake/psrl/psrlTargets.cmake
  share/doc/psrl/LICENSE share/doc/psrl/CHANGELOG.md share/doc/psrl/README.md
  share/doc/psrl/docs/psrl.md share/doc/psrl/docs/reliability.md
  share/doc/psrl/docs/performance.md share/psrl/examples/hosts/psrl_host.c
  share/psrl/examples/store/plg.dat share/psrl/examples/store/psrl.ini)
[[ -f docs/integration.md ]] && expected+=(share/doc/psrl/docs/integration.md)
missing=()
for name in "${expected[@]}"; do
  grep -q "/$name\$" <<<"$listing" || missing+=("$name")  # under the archive's top folder
done
if ((${#missing[@]})); then
  echo "release archive: missing ${missing[*]}" >&2
  exit 1
fi

# As an integrator takes it: unpacked, the example hosts built against it.
unpacked=$build/package/unpacked
cmake -E make_directory "$unpacked"
archive_path=$(realpath "$archive")
(cd "$unpacked" && cmake -E tar xf "$archive_path")
prefix=$(realpath "$unpacked"/psrl-*)
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
hosts=$(realpath -m "$build/package/hosts")
# A cross toolchain searches packages only under its own root: the package is named.
cmake -S "$prefix/share/psrl/examples/hosts" -B "$hosts" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dpsrl_DIR="$prefix/lib/cmake/psrl" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$hosts" >/dev/null
# A host linked against psrl::psrl: psrl.lib through the mingw-w64 linker.
consumer=$(realpath -m "$build/package/consumer")
cmake -S tests/consumers/installed -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dpsrl_DIR="$prefix/lib/cmake/psrl" >/dev/null
cmake --build "$consumer" >/dev/null
echo "== release archive: the example hosts and a linked host built with find_package(psrl) from it"
if [[ ${RUN_HOST:-0} == 1 ]]; then
  cmake -DWORK="$hosts/run" -DLIBRARY="$prefix/bin/psrl.dll" -DHOST="$hosts/psrl_host.exe" \
    -DSTORE="$prefix/share/psrl/examples/store" \
    -DEXPECTED="$prefix/share/psrl/examples/hosts/expected_lines.txt" \
    -P "$prefix/share/psrl/examples/hosts/run_host.cmake" -- \
    "$PWD/cmake/wine-run.sh" "$(realpath "$build")/wineprefix" "<WORK>/psrl_host.exe"
  cp "$prefix/bin/psrl.dll" "$consumer/"
  cmake/wine-run.sh "$(realpath "$build")/wineprefix" "$consumer/host.exe"
fi
scripts/check_doc_links.sh "$prefix/share/doc/psrl"
